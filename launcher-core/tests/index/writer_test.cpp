/*
 * Pins down the text that the client index writers produce and checks it against the reader, the
 * signature check and the general JSON writer. An index is parsed from a signed fixture or a
 * minimal text, changed where a case needs it, and written compact, pretty or in pieces. The
 * results are compared with committed files, literal fragments or another writer's output, and
 * some are read back to an equal index. Texts are compared byte for byte, so a change of member
 * order, spacing or escaping in one writer shows up here.
 */
#include "index/writer.hpp"

#include "index/fixture.hpp"
#include "index/reader.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "signed/signed.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace orvalis::core {
namespace {

using test::read_fixture;

// A failed read is recorded and the test goes on with a default index, because a fatal ASSERT
// cannot be used in a function that returns a value.
ClientIndex read_ok(std::string_view text) {
    auto index = read_client_index(text);
    EXPECT_TRUE(index) << (index ? "" : index.error().text());
    return index.value_or(ClientIndex{});
}

// Set ORVALIS_UPDATE_FIXTURES=1 to rewrite the expected outputs after a
// deliberate change of the layout; review the diff before committing.
void expect_matches_fixture(const std::string& got, const std::string& name) {
    // The rewrite comes before the comparison, and the temporary stream is closed at the end of
    // its statement, so the file is complete when it is read below. A value other than exactly 1
    // leaves the fixture alone. The null test must stay first, since a string_view cannot be built
    // from a null pointer. Binary mode keeps newlines as written.
    if (const char* update = std::getenv("ORVALIS_UPDATE_FIXTURES"); update && std::string_view(update) == "1") {
        std::ofstream(test::fixture_path(name), std::ios::binary) << got;
    }
    EXPECT_EQ(got, read_fixture(name)) << name;
}

TEST(FullFixture, SignedFixtureVerifies) {
    auto doc = json::parse(test::signed_full_index());
    // Fatal, because the lines below dereference doc.
    ASSERT_TRUE(doc);
    EXPECT_TRUE(verify_signed_json(*doc, test::test_public_key()));
    // Spacing and member order are not signed: the parsed value holds its
    // members in byte order, unlike the fixture's text.
    EXPECT_TRUE(verify_signed_json(json::parse(json::write_pretty(*doc)).value(), test::test_public_key()));
    EXPECT_TRUE(verify_signed_json(json::parse(json::write_compact(*doc)).value(), test::test_public_key()));
}

TEST(FullFixture, NestedSignatureMemberIsSignedData) {
    auto doc = json::parse(test::signed_full_index()).value();
    // The signature member inside publisherNote belongs to the signed content, so removing it must
    // break verification. A check that skipped members of that name at every depth would still
    // accept the document.
    doc.as_object().find("publisherNote")->as_object().erase("signature");
    auto r = verify_signed_json(doc, test::test_public_key());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "подпись недействительна");
}

TEST(FullFixture, TheValueFormWritesTheSameBytesAsBothLayouts) {
    for (const ClientIndex& index : {read_ok(test::signed_full_index()), ClientIndex{}}) {
        const json::Value value = client_index_value(index);
        EXPECT_EQ(json::write_compact(value), client_index_compact(index));
        EXPECT_EQ(json::write_pretty(value), manifest_json_bytes(index));
    }
}

// The manifest handed on in pieces is the manifest: the pieces joined give
// its bytes, each piece but the last of about 64 KiB.
TEST(FullFixture, TheManifestInPiecesJoinsToItsBytes) {
    ClientIndex big = read_ok(test::signed_full_index());
    // The digests alone come to 3000 * 64 = 192000 bytes, more than two pieces of 65536, so the
    // list cannot fit in one piece of the stated size. The quotes in each path need escapes.
    for (int i = 0; i < 3000; ++i)
        big.files.push_back({"mods/m" + std::to_string(i) + "\"q\".jar", std::string(64, 'a'), 1, std::nullopt});
    for (const ClientIndex& index : {read_ok(test::signed_full_index()), ClientIndex{}, big}) {
        std::vector<std::string> pieces;
        // Each piece is copied into a string, so the test does not rely on the view staying valid
        // after the callback returns.
        manifest_json_pieces(index, [&](std::string_view piece) { pieces.emplace_back(piece); });
        std::string joined;
        for (const auto& p : pieces) joined += p;
        EXPECT_EQ(joined, manifest_json_bytes(index));
        // Written as k + 1 < size() because size() - 1 would wrap around if there were no pieces.
        // The last piece holds whatever remains and has no minimum.
        for (std::size_t k = 0; k + 1 < pieces.size(); ++k) EXPECT_GE(pieces[k].size(), 64u * 1024) << k;
    }
}

TEST(FullFixture, PrettyAndCompactOutputsMatchTheCommittedFiles) {
    const ClientIndex index = read_ok(test::signed_full_index());
    const std::string pretty = manifest_json_bytes(index);
    const std::string compact = client_index_compact(index);
    expect_matches_fixture(pretty, "full_index.manifest.json");
    expect_matches_fixture(compact, "full_index.compact.json");
    ASSERT_FALSE(pretty.empty());
    // The text ends at the closing brace with no newline after it. Calling back() needs the
    // emptiness check above.
    EXPECT_EQ(pretty.back(), '}');
    EXPECT_TRUE(pretty.starts_with("{\n  \"formatVersion\": 3,\n"));
}

TEST(FullFixture, WrittenManifestReadsBackEqualWithIdenticalBytes) {
    const ClientIndex index = read_ok(test::signed_full_index());
    const std::string pretty = manifest_json_bytes(index);
    const ClientIndex again = read_ok(pretty);
    // Equal indexes show that the round trip keeps the fields; equal bytes show that writing the
    // reread index changes nothing.
    EXPECT_EQ(again, index);
    EXPECT_EQ(manifest_json_bytes(again), pretty);
    EXPECT_EQ(read_ok(client_index_compact(index)), index);
}

// The pretty text without the whitespace between its tokens.
std::string without_layout(std::string_view pretty) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (in_string) {
            out.push_back(c);
            // The character after a backslash is copied without being examined, so an escaped
            // quote does not end the string: in "a\"b c" the space is still inside and is kept.
            // This relies on well-formed JSON, where a backslash inside a string is followed by
            // another character.
            if (c == '\\') out.push_back(pretty[++i]);
            else if (c == '"') in_string = false;
        } else if (c != ' ' && c != '\n') {
            out.push_back(c);
            in_string = c == '"';
        }
    }
    return out;
}

TEST(FullFixture, BothLayoutsHoldTheSameTokens) {
    const ClientIndex index = read_ok(test::signed_full_index());
    EXPECT_EQ(without_layout(manifest_json_bytes(index)), client_index_compact(index));
}

constexpr std::string_view kMinimal = R"({"formatVersion":1,"clientId":"c","generatedAt":"g",
  "profile":{"name":"n","access":{"visible":true},"runtime":"r","jvm":{"memory":{"defaultMb":1,"minMb":1,"maxMb":2}}},
  "files":[]})";

// Missing values take different forms: lists and description are written empty, server is written
// as null, and members such as launch, version, guard and signature do not appear. The reader's
// defaults show as well, with game as minecraft and protected as false.
TEST(Writer, LeavesOutAbsentMembersAndWritesNullWhereRequired) {
    const ClientIndex index = read_ok(kMinimal);
    EXPECT_EQ(client_index_compact(index),
              R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","game":"minecraft",)"
              R"("description":"","access":{"visible":true,"protected":false},"runtime":"r",)"
              R"("jvm":{"memory":{"defaultMb":1,"minMb":1,"maxMb":2},"args":[]},"gameArgs":[],"server":null,)"
              R"("syncRules":[],"featureGroups":[],"features":[]},"files":[]})");
}

TEST(Writer, NativeLaunchWithoutUserDirWritesNull) {
    ClientIndex index = read_ok(kMinimal);
    index.profile.launch = NativeLaunch{"game.exe", {}, std::nullopt};
    EXPECT_NE(client_index_compact(index).find(R"("launch":{"binary":"game.exe","args":[],"userDir":null})"),
              std::string::npos);
}

TEST(Writer, EscapesControlCharactersAndKeepsNonAsciiRaw) {
    ClientIndex index = read_ok(kMinimal);
    index.profile.name = "q\" b\\ n\n u\x01 /\x7f Привет";
    EXPECT_NE(client_index_compact(index).find("\"name\":\"q\\\" b\\\\ n\\n u\\u0001 /\x7f Привет\""),
              std::string::npos);
}

// The manifest's file list has a writer of its own; its text must be the
// general writer's, whatever the listed texts hold.
TEST(Writer, TheManifestsFileListIsTheGeneralWritersText) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    const std::string long_digest(300, 'a');
    struct Case {
        std::string_view name;
        std::vector<FileEntry> files;
    };
    // An absent feature differs from an empty one, so the size limits are tried with both "" and
    // nullopt. The nul case passes its length, since a plain literal would be cut at the zero
    // byte. kMost has 20 digits, the longest a 64-bit size can be.
    std::vector<Case> cases = {
        {"no files", {}},
        {"plain, feature absent and present",
         {{"mods/a.jar", "0123abcd", 1, std::nullopt}, {"mods/b.jar", "ff", 2, "extra"}}},
        {"empty texts and sizes at the limits",
         {{"", "", 0, std::nullopt}, {"x", "", kMost, ""}, {"y", "", kMost - 1, std::nullopt}}},
        {"escapes in each text",
         {{"a\"b\\c", "d\ne\tf", 10, "g\rh\bi\fj"}, {"plain", "plain", 3, "q\"uote"}, {"k\\", "ok", 4, std::nullopt}}},
        {"every control character",
         {{std::string("nul\0x", 5), "\x01\x1f", 5, "\x7f"}, {"\x1e\x0b", "ok", 6, std::nullopt}}},
        {"UTF-8 and bidi marks kept raw",
         {{"config/Привет/日本.txt", "\xF0\x9F\x98\x80", 7, "é"}, {"a\u202Eb\u2066c\u200F", "\u202D", 8, "\u2069"}}},
        {"a digest longer than held in place", {{"big.bin", long_digest, 9, std::nullopt}}},
    };
    // Each character that needs an escape at every place of a text longer
    // than two words, beside bytes just above and below the marks.
    const std::string around = "\x20!#[]\x7f\xc3\xa9\x80\xff\x21\x5b\x5d\x23~abcd";
    Case every_place{"an escape at every place", {}};
    // The base text has 19 bytes, so five marks give 95 entries. A mark replaces a byte instead of
    // being inserted, which keeps the length fixed while the mark moves through each offset. Path,
    // digest and feature all carry the text.
    for (const char mark : {'"', '\\', '\0', '\x1f', '\n'}) {
        for (std::size_t at = 0; at < around.size(); ++at) {
            std::string text = around;
            text[at] = mark;
            every_place.files.push_back({text, text, at, text});
        }
    }
    cases.push_back(every_place);
    for (const auto& c : cases) {
        ClientIndex index = read_ok(kMinimal);
        index.files = c.files;
        const std::string general = json::write_pretty(client_index_value(index));
        EXPECT_EQ(manifest_json_bytes(index), general) << c.name;
        std::string joined;
        manifest_json_pieces(index, [&](std::string_view piece) { joined += piece; });
        EXPECT_EQ(joined, general) << c.name;
    }
    // Many entries, plain and escaped in turn, across many pieces; with a
    // version block and a guard after the list.
    ClientIndex index = read_ok(kMinimal);
    for (std::uint64_t i = 0; i < 3000; ++i) {
        // The periods 7, 5 and 3 share no factor, so every mix of escaped path, raw bidi mark and
        // feature state turns up within 105 entries. Sizes run from 0 to 2999 * 1000003 =
        // 2999008997, which varies the digit count too.
        const std::string path = (i % 7 == 0 ? "dir\\" : "dir/") + std::to_string(i) + (i % 5 == 0 ? "\u202E" : "");
        index.files.push_back({path, std::string(64, 'c'), i * 1000003,
                               i % 3 == 0   ? std::optional<std::string>("f\t")
                               : i % 3 == 1 ? std::optional<std::string>("f")
                                            : std::nullopt});
    }
    index.guard = FileRef{"guard.bin", "00", 12};
    index.signature = "sig";
    const std::string general = json::write_pretty(client_index_value(index));
    std::string joined;
    std::size_t pieces = 0;
    manifest_json_pieces(index, [&](std::string_view piece) {
        joined += piece;
        ++pieces;
    });
    // With a single piece, the joined text would prove nothing about the places where the list is
    // split.
    EXPECT_GT(pieces, 3U);
    EXPECT_EQ(joined, general);
    EXPECT_EQ(manifest_json_bytes(index), general);
}

TEST(Writer, LibraryAndRuleShapes) {
    // The size is the largest 64-bit value, which would lose digits if it passed through a double.
    // The empty list after it gets no member in the expected text, whereas the empty
    // extractExclude is written as [].
    Library lib{"n", "p", "s", 18446744073709551615ull, {}, Natives{"c", {}}, true};
    ClientIndex index = read_ok(kMinimal);
    VersionBlock v;
    v.libraries.push_back(lib);
    // Unlike the library, an argument writes its empty rules as []. An OsRule with neither name
    // nor arch becomes an empty object, and a value keeps its kind: a string stays a string and an
    // empty list stays a list.
    v.arguments = Arguments{{ConditionalArgument{{}, std::string("x")}},
                            {ConditionalArgument{{Rule{RuleAction::Disallow, OsRule{}}}, std::vector<std::string>{}}}};
    index.version = v;
    const std::string out = client_index_compact(index);
    EXPECT_NE(out.find(R"({"name":"n","path":"p","sha256":"s","size":18446744073709551615,)"
                       R"("natives":{"classifier":"c","extractExclude":[]},"classpath":true})"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("arguments":{"jvm":[{"rules":[],"value":"x"}],)"
                       R"("game":[{"rules":[{"action":"disallow","os":{}}],"value":[]}]})"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("minecraftArguments"), std::string::npos);
    EXPECT_EQ(read_ok(out), index);
}

TEST(Writer, FeatureShapes) {
    ClientIndex index = read_ok(kMinimal);
    Feature f;
    f.id = "a";
    f.name = "A";
    // The trigger value is written as a bare number, not as text, and must come back from the
    // reader as an equal trigger.
    f.triggers.push_back(Trigger{TriggerKind::JavaMajor, std::uint32_t{17}});
    f.actions.push_back(FeatureAction{FeatureActionKind::Classpath, {"x.jar"}});
    index.profile.features.push_back(f);
    const std::string out = client_index_compact(index);
    EXPECT_NE(out.find(R"("features":[{"id":"a","name":"A","default":false,"access":{"visible":true},)"
                       R"("actions":[{"type":"classpath","paths":["x.jar"]}],"requires":[],"conflicts":[],)"
                       R"("triggers":[{"type":"javaMajor","value":17}]}])"),
              std::string::npos)
        << out;
    EXPECT_EQ(read_ok(out), index);
}

}  // namespace
}  // namespace orvalis::core
