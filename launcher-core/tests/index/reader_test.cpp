/*
 * Feeds JSON text to read_client_index and compares either the resulting ClientIndex or the exact
 * text of the fault. Documents are mostly written in short forms that expand() turns into full
 * JSON, so the columns in the expected texts count characters of the expanded document, not of the
 * literal in the source. read_ok serves the cases that must read and read_error those that must be
 * refused, while tests about raw input such as a byte order mark call read_client_index directly.
 * The minimal profile and jvm texts are shared by many cases, so a change in their length moves
 * many expected columns.
 */
#include "index/reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvalis::core {
namespace {

// The smallest jvm block that reads: memory is required, args is not. It is 46 characters long,
// and that length is part of the expected columns of the cases that contain it.
constexpr std::string_view kJvm = R"({"memory":{"defaultMb":1,"minMb":1,"maxMb":2}})";

// A profile with just its required members, 105 characters long. The case [1,"c","g",P] relies on
// this: 11 characters stand before P, the profile ends at column 116, and the closing bracket is
// the column 117 its fault names.
std::string profile_text() {
    return std::string(R"({"name":"n","access":{"visible":true},"runtime":"r","jvm":)") + std::string(kJvm) + "}";
}

// A document that reads with no optional member present, 179 characters long. The opening brace is
// at index 0, which is why several tests insert extra text at index 1 to place it before the first
// member.
std::string minimal_doc() {
    return R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":)" + profile_text() + R"(,"files":[]})";
}

// Replaces each occurrence from left to right and resumes after the inserted text, so a
// replacement that contains the searched text is not expanded again. The searched text must not be
// empty, since an empty match is found at every position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// Expands the short forms the case tables use, so each case shows only what
// it is about:
//   DOC   the minimal valid document       P / J  the minimal profile / jvm
//   V(x)  a version block whose jvm arguments are [x]
//   L(x)  a version block whose libraries are [x]
//   F(x)  a profile whose features are [x]
std::string expand(std::string doc) {
    // Replaces name(inner) by pre + inner + post, finding the closing parenthesis by depth so that
    // inner may hold balanced pairs. For V(5) with V at p, the scan starts on the opening
    // parenthesis at p + 1 and stops at q = p + 3; inner is one character long and four characters
    // are replaced. Parentheses inside JSON strings count as well, so they must balance. Each
    // search starts again at the front of the document, so neither pre nor post may contain the
    // opening form, or the loop would not end.
    auto macro = [&](std::string_view name, const std::string& pre, const std::string& post) {
        const std::string open = std::string(name) + "(";
        for (std::size_t p; (p = doc.find(open)) != std::string::npos;) {
            int depth = 0;
            std::size_t q = p + name.size();
            for (; q < doc.size(); ++q) {
                if (doc[q] == '(') ++depth;
                if (doc[q] == ')' && --depth == 0) break;
            }
            std::string inner = doc.substr(p + open.size(), q - p - open.size());
            doc.replace(p, q - p + 1, pre + inner + post);
        }
    };
    // With 179 characters in the minimal document, "DOC x" has its stray x at column 181, the
    // column the first refusal case expects.
    replace_all(doc, "DOC", minimal_doc());
    // Leaves the jvm array open at the end of the first part and closes it in the second, so the
    // argument text lands inside it. In a case that has V right after an empty files list, 289
    // characters precede the first argument, and V(5) therefore has its 5 at column 290.
    macro("V",
          R"({"id":"v","javaMajor":17,"mainClass":"m","clientJar":["p","s",1],"libraries":[],"arguments":{"jvm":[)",
          R"(]},"assetIndex":["i","p","s",1]})");
    // The same version block without the arguments member, which is optional, and with the
    // libraries array open for the case's text.
    macro("L", R"({"id":"v","javaMajor":17,"mainClass":"m","clientJar":["p","s",1],"libraries":[)",
          R"(],"assetIndex":["i","p","s",1]})");
    // The profile is built here rather than from profile_text(), because the features array has to
    // stand inside its closing brace.
    macro("F", R"({"name":"n","access":{"visible":true},"runtime":"r","jvm":)" + std::string(kJvm) + R"(,"features":[)",
          "]}");
    // P and J are replaced only between the punctuation that can surround a value: after a colon
    // as a member, or after a comma as an array element. A capital P or J inside a string or a
    // longer word is thus left alone. A case that puts the short form in another setting, such as
    // first in an array, would need its own line here.
    replace_all(doc, ":P,", ":" + profile_text() + ",");
    replace_all(doc, ",P,", "," + profile_text() + ",");
    replace_all(doc, ",P]", "," + profile_text() + "]");
    replace_all(doc, ":J,", std::string(":") + std::string(kJvm) + ",");
    replace_all(doc, ":J}", std::string(":") + std::string(kJvm) + "}");
    return doc;
}

// A refusal is recorded as a non-fatal failure together with the expanded document and the fault,
// and the test goes on with a default ClientIndex. The error text is asked for only when there is
// one, since the message is also built around a result that may hold a value.
ClientIndex read_ok(const std::string& text) {
    auto index = read_client_index(expand(text));
    EXPECT_TRUE(index) << expand(text) << "\n" << (index ? "" : index.error().text());
    return index.value_or(ClientIndex{});
}

// Gives "(read)" for a document that was accepted, so a comparison with an expected fault text
// fails with a readable message instead of asking a good result for its error.
std::string read_error(const std::string& text) {
    auto index = read_client_index(expand(text));
    return index ? std::string("(read)") : index.error().text();
}

// --- refusals ----------------------------------------------------------

TEST(IndexReader, RefusesMalformedDocumentsNamingFaultAndPosition) {
    // Both members view string literals, which live for the whole program, so the table can hold
    // views without owning any text.
    struct Case {
        std::string_view doc;
        std::string_view error;
    };
    // Scalars of a wrong type or range are placed on their last character: 4294967296 fills
    // columns 18 to 27 and is reported at 27. A missing member is placed on the closing brace of
    // its object, so {} gives column 2, and a repeated one on the closing quote of the second
    // name. A mismatched argument is placed at the end of the whole element: {"value":"x"} has 13
    // characters after the 289 before it, hence 302. Broken syntax inside an argument keeps its
    // own text, as the case with tru shows.
    const Case cases[] = {
        {R"~(DOC x)~", R"~(trailing characters at line 1 column 181)~"},
        {R"~(DOC {})~", R"~(trailing characters at line 1 column 181)~"},
        {R"~({})~", R"~(missing field `formatVersion` at line 1 column 2)~"},
        {R"~({"formatVersion":4294967296,"clientId":"c","generatedAt":"g","profile":P,"files":[]})~",
         R"~(invalid value: integer `4294967296`, expected u32 at line 1 column 27)~"},
        {R"~({"formatVersion":-1,"clientId":"c","generatedAt":"g","profile":P,"files":[]})~",
         R"~(invalid value: integer `-1`, expected u32 at line 1 column 19)~"},
        {R"~({"formatVersion":-0,"clientId":"c","generatedAt":"g","profile":P,"files":[]})~",
         R"~(invalid type: floating point `-0.0`, expected u32 at line 1 column 19)~"},
        {R"~({"formatVersion":1.0,"clientId":"c","generatedAt":"g","profile":P,"files":[]})~",
         R"~(invalid type: floating point `1.0`, expected u32 at line 1 column 20)~"},
        {R"~({"formatVersion":1e3,"clientId":"c","generatedAt":"g","profile":P,"files":[]})~",
         R"~(invalid type: floating point `1000.0`, expected u32 at line 1 column 20)~"},
        {R"~({"formatVersion":"1","clientId":"c","generatedAt":"g","profile":P,"files":[]})~",
         R"~(invalid type: string "1", expected u32 at line 1 column 20)~"},
        {R"~({"formatVersion":1,"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[]})~",
         R"~(duplicate field `formatVersion` at line 1 column 34)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":null,"files":[]})~",
         R"~(invalid type: null, expected struct IndexProfile at line 1 column 66)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","access":{"visible":true},"runtime":"r","jvm":J,"server":{"host":"h","port":65536}},"files":[]})~",
         R"~(invalid value: integer `65536`, expected u16 at line 1 column 200)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","access":{"visible":true},"runtime":"r","jvm":J,"server":{}},"files":[]})~",
         R"~(missing field `host` at line 1 column 178)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","access":{"visible":true},"runtime":"r","jvm":{"args":[]}},"files":[]})~",
         R"~(missing field `memory` at line 1 column 131)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","game":"Minecraft","access":{"visible":true},"runtime":"r","jvm":J},"files":[]})~",
         R"~(unknown variant `Minecraft`, expected `minecraft` or `hytale` at line 1 column 92)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","game":null,"access":{"visible":true},"runtime":"r","jvm":J},"files":[]})~",
         R"~(invalid type: null, expected variant identifier at line 1 column 85)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","access":{"visible":true},"runtime":"r","jvm":J,"syncRules":[{"path":"p","mode":"Verify"}]},"files":[]})~",
         R"~(unknown variant `Verify`, expected one of `verify`, `sync`, `once`, `ignore` at line 1 column 207)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","description":null,"access":{"visible":true},"runtime":"r","jvm":J},"files":[]})~",
         R"~(invalid type: null, expected a string at line 1 column 92)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","gameArgs":null,"access":{"visible":true},"runtime":"r","jvm":J},"files":[]})~",
         R"~(invalid type: null, expected a sequence at line 1 column 89)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","access":{"visible":true,"protected":null},"runtime":"r","jvm":J},"files":[]})~",
         R"~(invalid type: null, expected a boolean at line 1 column 115)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","access":{"visible":true},"runtime":"r","jvm":J,"servers":[["a"]]},"files":[]})~",
         R"~(invalid length 1, expected struct ServerEntry with 2 elements at line 1 column 183)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"guard":["p","s"]})~",
         R"~(invalid length 2, expected struct FileRef with 3 elements at line 1 column 196)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[["p","s",18446744073709551616]]})~",
         R"~(invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 206)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":V(5)})~",
         R"~(data did not match any variant of untagged enum Argument at line 1 column 290)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":V({"value":"x"})})~",
         R"~(data did not match any variant of untagged enum Argument at line 1 column 302)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":V({"rules":[],"rules":[],"value":"x"})})~",
         R"~(data did not match any variant of untagged enum Argument at line 1 column 324)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":V({"rules":[{"action":"maybe"}],"value":"x"})})~",
         R"~(data did not match any variant of untagged enum Argument at line 1 column 331)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":V({"rules":[],"value":tru})})~",
         R"~(expected ident at line 1 column 313)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L({"name":"n","path":"p","sha256":"s","size":1,"rules":[[]]})})~",
         R"~(invalid length 0, expected struct Rule with 2 elements at line 1 column 323)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L({"name":"n","path":"p","sha256":"s","size":1,"rules":[{"action":"Allow"}]})})~",
         R"~(unknown variant `Allow`, expected `allow` or `disallow` at line 1 column 338)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L({"name":"n","name":"n","path":"p","sha256":"s","size":1})})~",
         R"~(duplicate field `name` at line 1 column 285)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L({"name":"n","path":"p","sha256":"s","size":1,"natives":{}})})~",
         R"~(missing field `classifier` at line 1 column 324)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":{"id":"v","javaMajor":17,"mainClass":"m","clientJar":["p","s",1],"libraries":[],"arguments":5,"assetIndex":["i","p","s",1]}})~",
         R"~(invalid type: integer `5`, expected struct Arguments at line 1 column 282)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":{"id":"v","javaMajor":17,"mainClass":"m","clientJar":["p","s",1],"assetIndex":["i","p","s",1]}})~",
         R"~(missing field `libraries` at line 1 column 283)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":{"id":"v","javaMajor":4294967296,"mainClass":"m","clientJar":["p","s",1],"libraries":[],"assetIndex":["i","p","s",1]}})~",
         R"~(invalid value: integer `4294967296`, expected u32 at line 1 column 221)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F(["a"]),"files":[]})~",
         R"~(invalid length 1, expected struct Feature with 10 elements at line 1 column 184)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","access":{}}),"files":[]})~",
         R"~(missing field `visible` at line 1 column 211)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","triggers":["os"]}),"files":[]})~",
         R"~(invalid type: string "os", expected adjacently tagged enum Trigger at line 1 column 216)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","triggers":[{"type":"os"}]}),"files":[]})~",
         R"~(missing field `value` at line 1 column 225)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","triggers":[{"type":"linux","value":"x"}]}),"files":[]})~",
         R"~(unknown variant `linux`, expected one of `os`, `javaMajor`, `permission` at line 1 column 227)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","triggers":[{"value":4294967296,"type":"javaMajor"}]}),"files":[]})~",
         R"~(invalid value: integer `4294967296`, expected u32 at line 1 column 231)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","triggers":[{"type":"javaMajor","value":17.5}]}),"files":[]})~",
         R"~(invalid type: floating point `17.5`, expected u32 at line 1 column 244)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","triggers":[["os"]]}),"files":[]})~",
         R"~(invalid length 1, expected adjacently tagged enum Trigger at line 1 column 218)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","actions":[{"type":{"files":null},"paths":[]}]}),"files":[]})~",
         R"~(invalid type: map, expected variant identifier at line 1 column 219)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","actions":[{"type":"jvmArgs","paths":["x"]}]}),"files":[]})~",
         R"~(missing field `args` at line 1 column 243)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","actions":["files"]}),"files":[]})~",
         R"~(invalid type: string "files", expected internally tagged enum FeatureAction at line 1 column 218)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","actions":[{"paths":[]}]}),"files":[]})~",
         R"~(missing field `type` at line 1 column 223)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","actions":[{"type":"files","paths":[1]}]}),"files":[]})~",
         R"~(invalid type: integer `1`, expected a string at line 1 column 239)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","actions":[["files"]]}),"files":[]})~",
         R"~(invalid length 0, expected struct variant FeatureAction::Files with 1 element at line 1 column 220)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","triggers":[{"type":"permission","value":5}]}),"files":[]})~",
         R"~(invalid type: integer `5`, expected a string at line 1 column 242)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","requires":null}),"files":[]})~",
         R"~(invalid type: null, expected a sequence at line 1 column 215)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","access":null}),"files":[]})~",
         R"~(invalid type: null, expected struct FeatureAccess at line 1 column 213)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","name":"A","default":null}),"files":[]})~",
         R"~(invalid type: null, expected a boolean at line 1 column 214)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":F({"id":"a","id":"b","name":"A"}),"files":[]})~",
         R"~(duplicate field `id` at line 1 column 193)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L({"name":"n","path":"p","sha256":"s","size":1,"classpath":null})})~",
         R"~(invalid type: null, expected a boolean at line 1 column 328)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L({"name":"n","path":"p","sha256":"s","size":1,"rules":null})})~",
         R"~(invalid type: null, expected a sequence at line 1 column 324)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L({"name":"n","path":"p","sha256":"s","size":1,"natives":{"classifier":"c","extractExclude":null}})})~",
         R"~(invalid type: null, expected a sequence at line 1 column 361)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L({"name":"n","path":"p","sha256":"s","size":1,"rules":[{"os":{}}]})})~",
         R"~(missing field `action` at line 1 column 330)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L({"name":"n","path":"p","sha256":"s","size":1,"rules":[{"action":"allow","action":"allow"}]})})~",
         R"~(duplicate field `action` at line 1 column 347)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L({"name":"n","path":"p","sha256":"s","size":1,"rules":[{"action":"allow","os":{"name":5}}]})})~",
         R"~(invalid type: integer `5`, expected a string at line 1 column 353)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L(5)})~",
         R"~(invalid type: integer `5`, expected struct Library at line 1 column 268)~"},
        {R"~({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":{"id":"v","javaMajor":17,"mainClass":"m","clientJar":["p","s",1],"libraries":[],"arguments":{"jvm":null},"assetIndex":["i","p","s",1]}})~",
         R"~(invalid type: null, expected a sequence at line 1 column 292)~"},
    };
    // The failure message prints the expanded document, since that is the text in which the
    // expected column can be counted.
    for (const auto& c : cases) EXPECT_EQ(read_error(std::string(c.doc)), c.error) << expand(std::string(c.doc));
}

// An argument is either a string or an object with rules and a value that is a string or a list of
// strings. The elements here miss that in different ways, from a bare number to a bad action deep
// inside a rule. All must give the one general text, not the inner fault, because a failed
// alternative does not report its own reason.
TEST(IndexReader, EveryOtherArgumentShapeIsTheUntaggedText) {
    const std::string_view elements[] = {
        R"({"value":"x"})",
        R"({"rules":[],"value":[1]})",
        R"({"rules":[],"value":null})",
        "5",
        "true",
        "null",
        R"(["a","b"])",
        R"({"rules":[{"action":"maybe"}],"value":"x"})",
        R"({"rules":null,"value":"x"})",
        R"({"rules":[],"value":"x","value":"y"})",
        R"({"rules":[]})",
        "{}",
    };
    for (auto element : elements) {
        // The raw string ends in an open V( and the text after the element closes it, so expand()
        // takes the element as the inner part of the macro.
        const std::string doc =
            R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":V()" +
            std::string(element) + ")}";
        // Just the start of the text is compared, since the column moves with the length of each
        // element.
        EXPECT_TRUE(
            read_error(doc).starts_with("data did not match any variant of untagged enum Argument at line 1 column "))
            << element << ": " << read_error(doc);
    }
}

// An unknown name is placed right after the name, whatever follows it.
TEST(IndexReader, UnknownNameIsPlacedRightAfterTheName) {
    // The document up to the profile takes 62 characters and the closing quote of "Hytale" is the
    // 27th of the profile, which gives column 89. The blank and comma after it must not be counted
    // in. The name differs from the accepted one by its capital letter alone, so matching is
    // case-sensitive.
    EXPECT_EQ(
        read_error(
            R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","game":"Hytale" , "access":{"visible":true},"runtime":"r","jvm":J},"files":[]})"),
        "unknown variant `Hytale`, expected `minecraft` or `hytale` at line 1 column 89");
}

TEST(IndexReader, ByteOrderMarkAndEmptyInputAreRefused) {
    EXPECT_EQ(read_client_index("").error().text(), "EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(read_client_index("  \n ").error().text(), "EOF while parsing a value at line 2 column 1");
    EXPECT_EQ(read_client_index("\xEF\xBB\xBF" + minimal_doc()).error().text(), "expected value at line 1 column 1");
}

TEST(IndexReader, FaultsOnLaterLinesCountLinesAndColumns) {
    std::string doc = minimal_doc();
    doc.insert(1, "\n\n   ");
    replace_all(doc, R"("clientId":"c")", R"("clientId":7)");
    EXPECT_EQ(read_client_index(doc).error().text(),
              "invalid type: integer `7`, expected a string at line 3 column 33");
}

// Tries port, format version and file size at the largest value of their 16, 32 and 64 bit types
// and one above it. The first two report an integer out of range. One past the 64-bit maximum no
// longer fits an integer at all, so it is taken as a floating point number and refused for its
// type.
TEST(IndexReader, IntegerBoundsAtMaxAndMaxPlusOne) {
    // The number is pasted in as raw text, which lets the same helper insert a quoted string, a
    // fraction or an exponent. The other two helpers work the same way.
    auto port = [](std::string_view n) {
        return R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","access":{"visible":true},"runtime":"r","jvm":J,"server":{"host":"h","port":)" +
               std::string(n) + "}},\"files\":[]}";
    };
    auto format = [](std::string_view n) {
        return R"({"formatVersion":)" + std::string(n) + R"(,"clientId":"c","generatedAt":"g","profile":P,"files":[]})";
    };
    // Uses the array form of a file entry, whose fourth value, the feature, may be left out.
    auto size = [](std::string_view n) {
        return R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[["p","s",)" +
               std::string(n) + "]]}";
    };
    EXPECT_EQ(read_ok(port("65535")).profile.server->port, 65535);
    EXPECT_TRUE(read_error(port("65536")).starts_with("invalid value: integer `65536`, expected u16"));
    EXPECT_EQ(read_ok(format("4294967295")).format_version, 4294967295u);
    EXPECT_TRUE(read_error(format("4294967296")).starts_with("invalid value: integer `4294967296`, expected u32"));
    EXPECT_EQ(read_ok(size("18446744073709551615")).files[0].size, 18446744073709551615ull);
    EXPECT_TRUE(read_error(size("18446744073709551616")).starts_with("invalid type: floating point"));
    EXPECT_EQ(read_ok(size("0")).files[0].size, 0u);
    // None of these is an unsigned integer to the reader: -0 and 1e3 count as floating point
    // although their values are whole, and "1" stays a string. The wording before "expected"
    // differs from one to the next, so the check looks just for the expected type.
    for (auto bad : {"-1", "-0", "1.0", "1e3", "\"1\""}) {
        EXPECT_TRUE(read_error(size(bad)).find("expected u64") != std::string::npos) << bad;
        EXPECT_TRUE(read_error(format(bad)).find("expected u32") != std::string::npos) << bad;
        EXPECT_TRUE(read_error(port(bad)).find("expected u16") != std::string::npos) << bad;
    }
}

// --- what reads, and what it reads as -----------------------------------

TEST(IndexReader, MinimalDocumentTakesEveryDefault) {
    // The expected values here are the defaults that the tests with left-out members build on.
    // Absent optional members stay empty, absent lists are empty lists, and an absent game reads
    // as Minecraft.
    const ClientIndex index = read_ok("DOC");
    EXPECT_EQ(index.format_version, 1u);
    EXPECT_FALSE(index.version);
    EXPECT_FALSE(index.guard);
    EXPECT_FALSE(index.signature);
    const IndexProfile& p = index.profile;
    EXPECT_EQ(p.game, Game::Minecraft);
    EXPECT_FALSE(p.launch);
    EXPECT_EQ(p.description, "");
    EXPECT_FALSE(p.server);
    EXPECT_FALSE(p.access.is_protected);
    EXPECT_FALSE(p.access.permission);
    EXPECT_TRUE(p.game_args.empty() && p.sync_rules.empty() && p.feature_groups.empty() && p.features.empty() &&
                p.servers.empty() && p.jvm.args.empty());
}

// Null in these six places must give the very model the minimal document gives. Being optional is
// not enough for that: description, gameArgs and protected may be left out too, yet the refusal
// table has null refused for each of them.
TEST(IndexReader, NullMeansAbsentOnlyWhereAllowed) {
    const ClientIndex index = read_ok(
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","files":[],"version":null,"guard":null,"signature":null,)"
        R"("profile":{"name":"n","launch":null,"server":null,"access":{"visible":true,"permission":null},"runtime":"r","jvm":J}})");
    EXPECT_EQ(index, read_ok("DOC"));
    // With a launch block present, a null userDir and a missing args list still take their
    // defaults.
    const ClientIndex launch = read_ok(
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","files":[],)"
        R"("profile":{"name":"n","launch":{"binary":"b","userDir":null},"access":{"visible":true},"runtime":"r","jvm":J}})");
    ASSERT_TRUE(launch.profile.launch);
    EXPECT_FALSE(launch.profile.launch->user_dir);
    EXPECT_TRUE(launch.profile.launch->args.empty());
}

// An enumeration value may be its name or an object with that name as its one key and null as its
// value. The second sync rule combines this with the array form, so the object stands as an array
// element there.
TEST(IndexReader, EnumerationsReadFromTheirNameOrTheOneMemberObject) {
    const ClientIndex index = read_ok(
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","game":{"hytale":null},"access":{"visible":true},"runtime":"r","jvm":J,)"
        R"("syncRules":[{"path":"a","mode":"once"},["b",{"ignore":null}]]},"files":[]})");
    EXPECT_EQ(index.profile.game, Game::Hytale);
    ASSERT_EQ(index.profile.sync_rules.size(), 2u);
    EXPECT_EQ(index.profile.sync_rules[0].mode, SyncMode::Once);
    EXPECT_EQ(index.profile.sync_rules[1], (SyncRule{"b", SyncMode::Ignore}));
}

TEST(IndexReader, RecordsReadInArrayForm) {
    // Values are matched to members by position, so null or an empty value holds the place of a
    // member that is not wanted: the null before the files list stands for the version. The
    // signature comes last and is left out, which is allowed because it has a default. In the
    // memory triple the order is default, minimum, maximum.
    const ClientIndex index = read_ok(
        R"([1, "c", "g", ["n", "hytale", ["b"], "", [true], "r", [[1, 2, 3]], [], ["h", 7], [], [["g", "G"]], [["a", "A"]],)"
        R"( [["s", "addr"]]], null, [], ["g.jar", "h", 5]])");
    const IndexProfile& p = index.profile;
    EXPECT_EQ(p.game, Game::Hytale);
    EXPECT_EQ(p.launch, (NativeLaunch{"b", {}, std::nullopt}));
    EXPECT_EQ(p.access, (ProfileAccess{true, std::nullopt, false}));
    EXPECT_EQ(p.jvm.memory, (MemoryConfig{1, 2, 3}));
    EXPECT_EQ(p.server, (ServerRef{"h", 7, false}));
    EXPECT_EQ(p.feature_groups, (std::vector<FeatureGroup>{{"g", "G"}}));
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "a");
    EXPECT_TRUE(p.features[0].access.visible);
    EXPECT_EQ(p.servers, (std::vector<ServerEntry>{{"s", "addr"}}));
    EXPECT_EQ(index.guard, (FileRef{"g.jar", "h", 5}));
    // ClientIndex has 8 members and this array has 9 values, so the last null is unexpected
    // content rather than a wrong length.
    EXPECT_TRUE(read_error(R"([1,"c","g",P,null,[],null,null,null])").starts_with("trailing characters"));
}

// Six values are enough, since guard and signature come after the files and have defaults. With
// four, the version in fifth place could be defaulted but the files in sixth could not, and the
// fault names 4, not 5.
TEST(IndexReader, ArrayFormCountsFollowTheDefaults) {
    const ClientIndex index = read_ok(R"([1,"c","g",P,null,[["p","s",1]]])");
    ASSERT_EQ(index.files.size(), 1u);
    EXPECT_EQ(index.files[0], (FileEntry{"p", "s", 1, std::nullopt}));
    // The count is the number of values the array holds, also when a
    // defaulted value stands before the first missing required one.
    EXPECT_EQ(read_error(R"([1,"c","g",P])"),
              "invalid length 4, expected struct ClientIndex with 8 elements at line 1 column 117");
    // The array ends before the profile, and the fault is placed on its closing bracket, the 11th
    // character.
    EXPECT_EQ(read_error(R"([1,"c","g"])"),
              "invalid length 3, expected struct ClientIndex with 8 elements at line 1 column 11");
}

TEST(IndexReader, VersionBlockArgumentsAndLibraries) {
    // Covers several rules at once: javaMajor at its 32-bit maximum, a null natives block, an
    // undeclared url member with nested content, and an undeclared key inside a conditional
    // argument. None of these may cause a refusal.
    const ClientIndex index = read_ok(
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":{"id":"v","javaMajor":4294967295,)"
        R"("mainClass":"m","clientJar":["p","s",1],"libraries":[{"name":"n","path":"p","sha256":"s","size":1,"natives":null,"url":{"a":[1,2]}}],)"
        R"("arguments":{"jvm":["-x",{"rules":[],"value":"y","extra":[1]}],"game":[{"rules":[{"action":"allow"}],"value":[]}]},)"
        R"("minecraftArguments":null,"assetIndex":{"id":"i","path":"p","sha256":"s","totalSize":18446744073709551615}}})");
    ASSERT_TRUE(index.version);
    const VersionBlock& v = *index.version;
    EXPECT_EQ(v.java_major, 4294967295u);
    // The trailing true is the classpath flag, which is not in the document and so defaults to
    // true.
    EXPECT_EQ(v.libraries, (std::vector<Library>{{"n", "p", "s", 1, {}, std::nullopt, true}}));
    ASSERT_TRUE(v.arguments);
    // A plain string and a conditional argument are separate alternatives of Argument. An empty
    // rules list leaves the second one conditional with no rules; it does not fold into a plain
    // string.
    EXPECT_EQ(v.arguments->jvm, (std::vector<Argument>{std::string("-x"), ConditionalArgument{{}, std::string("y")}}));
    // An empty array as the value reads as an empty list of strings, not as an empty string.
    EXPECT_EQ(v.arguments->game, (std::vector<Argument>{ConditionalArgument{{Rule{RuleAction::Allow, std::nullopt}},
                                                                            std::vector<std::string>{}}}));
    EXPECT_FALSE(v.minecraft_arguments);
    EXPECT_EQ(v.asset_index.total_size, 18446744073709551615ull);

    // An empty arguments object must read as present with empty lists. A reader that took it for
    // absent would lose the difference between the two.
    const ClientIndex bare = read_ok(
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":{"id":"v","javaMajor":8,)"
        R"("mainClass":"m","clientJar":["p","s",1],"libraries":[],"arguments":{},"assetIndex":["i","p","s",1]}})");
    EXPECT_EQ(bare.version->arguments, Arguments{});
}

// Shows the two ways os can be empty. As [] or with a null name it is an OsRule that is present
// with nothing set, while null or a missing os leaves the rule without one. The first rule,
// ["allow"], gives one of two values and leaves os to its default.
TEST(IndexReader, RulesInEveryForm) {
    const ClientIndex index = read_ok(
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[],"version":L({"name":"n","path":"p","sha256":"s","size":1,)"
        R"("rules":[["allow"],{"action":{"disallow":null},"os":[]},{"action":"allow","os":{"name":null,"arch":"x64"},"note":{"a":[1,2]}},)"
        R"({"action":"allow","os":null}],"natives":{"classifier":"c"}})})");
    const Library& lib = index.version->libraries.at(0);
    EXPECT_EQ(lib.rules, (std::vector<Rule>{{RuleAction::Allow, std::nullopt},
                                            {RuleAction::Disallow, OsRule{}},
                                            {RuleAction::Allow, OsRule{std::nullopt, "x64"}},
                                            {RuleAction::Allow, std::nullopt}}));
    // extractExclude may be missing and is then an empty list, though the refusal table has null
    // refused for it.
    EXPECT_EQ(lib.natives, (Natives{"c", {}}));
}

// A missing or null feature means the file belongs to none, whereas an empty string is kept as a
// value. Code that tests the optional for presence sees the second entry as having a feature.
TEST(IndexReader, FileEntryFeatureNullIsAbsentAndEmptyIsAnId) {
    const ClientIndex index = read_ok(
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":P,"files":[)"
        R"({"path":"a","sha256":"s","size":1,"feature":null},{"path":"b","sha256":"s","size":1,"feature":""}]})");
    EXPECT_FALSE(index.files.at(0).feature);
    EXPECT_EQ(index.files.at(1).feature, "");
}

// The icon member has no place in Feature and is skipped, while info and group are optional and
// accept null. A feature without an access block gets the default one, but a block that is present
// must name visible, as a refusal case shows.
TEST(IndexReader, FeatureDefaultsAndForms) {
    const ClientIndex index = read_ok(
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","files":[],"profile":F({"id":"a","name":"A","icon":"x.png","info":null,"group":null},)"
        R"(["b","B"],{"id":"c","name":"C","access":{"visible":false}},{"id":"a","name":"again"})})");
    const auto& f = index.profile.features;
    ASSERT_EQ(f.size(), 4u);
    // The expected value is spelled out in full, so a changed default of a member of Feature shows
    // up here.
    EXPECT_EQ(f[0], (Feature{"a", "A", std::nullopt, std::nullopt, false, FeatureAccess{}, {}, {}, {}, {}}));
    EXPECT_EQ(f[1].id, "b");
    EXPECT_EQ(f[1].name, "B");
    EXPECT_EQ(f[2].access, (FeatureAccess{false, std::nullopt, std::nullopt}));
    EXPECT_EQ(f[3].id, "a");  // ids are not compared across features
}

// The type decides what the value may be: an unsigned 32-bit number for javaMajor, a string for os
// and permission. When the value comes first it can be judged only once the type is known, yet a
// fault in it is still placed at the value: the refusal table expects 4294967296 before
// "type":"javaMajor" at column 231, its last digit.
TEST(IndexReader, TriggersReadInEitherKeyOrder) {
    const ClientIndex index = read_ok(
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","files":[],"profile":F({"id":"a","name":"A","triggers":[)"
        R"({"type":"javaMajor","value":17},{"value":17,"note":1,"type":"javaMajor"},{"type":{"os":null},"value":"windows"},)"
        R"(["permission","beta"],{"value":"x","type":"os"}]})})");
    EXPECT_EQ(index.profile.features.at(0).triggers,
              (std::vector<Trigger>{{TriggerKind::JavaMajor, std::uint32_t{17}},
                                    {TriggerKind::JavaMajor, std::uint32_t{17}},
                                    {TriggerKind::Os, std::string("windows")},
                                    {TriggerKind::Permission, std::string("beta")},
                                    {TriggerKind::Os, std::string("x")}}));
    for (auto bad : {R"({"value":-1,"type":"javaMajor"})", R"({"value":17.5,"type":"javaMajor"})",
                     R"({"value":"17","type":"javaMajor"})", R"({"type":"javaMajor","value":4294967296})",
                     R"({"type":"os","value":"a","value":"b"})", R"({"type":"os","type":"os","value":"a"})"}) {
        const std::string doc =
            R"({"formatVersion":1,"clientId":"c","generatedAt":"g","files":[],"profile":F({"id":"a","name":"A","triggers":[)" +
            std::string(bad) + "]}))}";
        EXPECT_NE(read_error(doc), "(read)") << bad;
    }
}

// Each kind takes one list: files and classpath read paths, jvmArgs and gameArgs read args. The
// first action carries args as well, and those are dropped as an undeclared key would be. In the
// array form the kind comes first and its list second.
TEST(IndexReader, ActionsTakeTheirKindsListAndIgnoreTheRest) {
    const ClientIndex index = read_ok(
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","files":[],"profile":F({"id":"a","name":"A","actions":[)"
        R"({"type":"files","paths":[],"args":["x"]},{"args":["-X"],"type":"jvmArgs"},["gameArgs",["--g"]],{"type":"classpath","paths":["c.jar"],"note":{}}]})})");
    EXPECT_EQ(index.profile.features.at(0).actions,
              (std::vector<FeatureAction>{{FeatureActionKind::Files, {}},
                                          {FeatureActionKind::JvmArgs, {"-X"}},
                                          {FeatureActionKind::GameArgs, {"--g"}},
                                          {FeatureActionKind::Classpath, {"c.jar"}}}));
    // A repeated list of the action's own kind is refused, even when both copies are the same.
    const std::string dup =
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","files":[],"profile":F({"id":"a","name":"A","actions":[)"
        R"({"type":"files","paths":[],"paths":[]}]})})";
    EXPECT_TRUE(read_error(dup).starts_with("duplicate field `paths`")) << read_error(dup);
}

// A skipped value nested 1000 levels deep must read, so skipping cannot be held to a nesting limit
// below that. It is still checked for syntax: [1,}] is no JSON, and the document is refused
// although nothing would have used the member.
TEST(IndexReader, UndeclaredKeysAreSkippedWhateverTheirDepth) {
    std::string deep(1000, '[');
    deep += std::string(1000, ']');
    std::string doc = minimal_doc();
    // Inserting at index 1 makes the skipped member the first one, so the declared members must
    // still be read correctly after it.
    doc.insert(1, R"("x":)" + deep + ",");
    EXPECT_TRUE(read_client_index(doc)) << read_client_index(doc).error().text();
    doc.insert(1, R"("y":[1,}],)");
    EXPECT_FALSE(read_client_index(doc));
}

TEST(IndexReader, TrailingWhitespaceReadsAndEscapedKeysMatch) {
    EXPECT_TRUE(read_client_index(minimal_doc() + " \t\r\n"));
    std::string doc = minimal_doc();
    replace_all(doc, "\"formatVersion\"", "\"form\\u0061tVersion\"");
    EXPECT_TRUE(read_client_index(doc));
}

// The minimum of 2048 lies above the maximum of 1024, and the default of 8192 above both. The
// reader checks types and ranges of single numbers, not how they relate, so code that uses these
// bounds cannot assume they are in order.
TEST(IndexReader, MemoryBoundsAreReadUnchanged) {
    const ClientIndex index = read_ok(
        R"({"formatVersion":1,"clientId":"c","generatedAt":"g","files":[],"profile":{"name":"n","access":{"visible":true},"runtime":"r",)"
        R"("jvm":{"memory":{"maxMb":1024,"minMb":2048,"defaultMb":8192}}}})");
    EXPECT_EQ(index.profile.jvm.memory, (MemoryConfig{8192, 2048, 1024}));
}

}  // namespace
}  // namespace orvalis::core
