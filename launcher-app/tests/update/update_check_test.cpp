// The update check against a loopback community server: the document comes
// over HTTP, the running build is a real file that is hashed.

#include "update/update_check.hpp"

#include "build_config.hpp"
#include "commands/run_command.hpp"
#include "commands/table.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "json/writer.hpp"
#include "regions/region_servers.hpp"
#include "testing/community_server.hpp"
#include "testing/signing.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::write_file;

// The function-local static parses the PEM file on the first call, and later calls share that key.
// A file that cannot be read or parsed makes value() throw, so the failure shows in the test that
// first signs something.
const orvalis::testing::SigningKey& dev_key() {
    static const auto key = orvalis::testing::SigningKey::from_pem_file(build::kDevPrivateKeyPath).value();
    return key;
}

// Builds a state whose index key is the public key from the build configuration. The tests rely on
// it pairing with dev_key(): a document signed there passes the check, while the same kind of
// document without a signature is refused.
std::shared_ptr<AppState> state_for(const fs::path& data, std::string base) {
    AppStateInit init;
    init.data_dir = data;
    init.base_url = std::move(base);
    init.index_key = core::decode_public_key(core::hex_decode(build::kIndexPublicKeyHex).value()).value();
    return std::make_shared<AppState>(std::move(init));
}

// A signing failure is recorded without stopping the test, and the empty string returned instead
// would then be served as the document. When a later comparison fails too, look at this
// expectation first.
std::string sign(std::string_view text) {
    auto out = orvalis::testing::sign_document(text, dev_key());
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out.value_or("");
}

// The server serves documents as written: the tests sign them themselves.
class UpdateCheck : public ::testing::Test {
protected:
    orvalis::testing::TempDir root;
    orvalis::testing::TempDir data;
    orvalis::testing::TempDir exe_dir;
    std::unique_ptr<orvalis::testing::CommunityServer> server;
    std::shared_ptr<AppState> state;
    // Built from exe_dir, so it has to stay declared after it. The server likewise comes after
    // root, which makes it go away before the folder it serves is deleted.
    fs::path exe = exe_dir / "orvalis";
    std::string exe_hash;

    void SetUp() override {
        orvalis::testing::write_scenario(root.path(), R"({"signed":[]})");
        server = std::make_unique<orvalis::testing::CommunityServer>(root.path());
        ASSERT_TRUE(server->running()) << server->error();
        state = state_for(data.path(), server->base_url());
        // The content is arbitrary text, since the check only hashes this file and does not run
        // it. The expected hash is taken from the same file straight after the write.
        write_file(exe, "the running build");
        exe_hash = core::sha256_file(exe).value();
    }

    // Overwrites the one document the check asks for. The server picks up the new content on the
    // next request, so a test can serve several documents in turn without restarting it.
    void serve(std::string_view text) { write_file(root / "dl/launcher/latest.json", text); }

    // Flattens the reply to compact JSON text, so the tests compare exact bytes and a changed key
    // order counts as a failure. The executable passed is always the fixture's own file; only the
    // platform varies.
    std::expected<std::string, std::string> check(const core::PlatformId& platform = core::linux_x64()) {
        auto r = check_launcher_update_body(*state, platform, exe);
        if (!r) return std::unexpected(r.error());
        return json::write_compact(*r);
    }
};

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(UpdateCheck, RepliesWithSortedKeysForEveryKind) {
    struct Case {
        std::string name;
        std::string doc;
        std::string reply;
    };
    // The running build is 0.3.1. Version 0.3.0 is older, so nothing is offered; 0.3.2-beta is
    // newer and is offered on Linux although only a windows-x64 entry exists. In the last case
    // minVersion 0.4.0 lies above 0.3.1, so the update is required even though the latest version,
    // 0.3.0, is older than the running one. Notes missing from the document come back as an empty
    // string.
    const std::vector<Case> cases{
        {"older", R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{}})",
         R"({"current":"0.3.1","decision":{"kind":"upToDate"},"latest":"0.3.0"})"},
        {"newer_beta_elsewhere",
         R"({"version":"0.3.2-beta","minVersion":"0.1.0","notes":"a;b\nc","platforms":{"windows-x64":["u","s",1]}})",
         R"({"current":"0.3.1","decision":{"kind":"available","notes":"a;b\nc","version":"0.3.2-beta"},"latest":"0.3.2-beta"})"},
        {"required", R"({"version":"0.3.0","minVersion":"0.4.0","platforms":{}})",
         R"({"current":"0.3.1","decision":{"kind":"required","notes":"","version":"0.3.0"},"latest":"0.3.0"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(sign(c.doc));
        auto r = check();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.reply);
    }
}

// The same-version rule with the real hash of the running file, under both descriptors.
TEST_F(UpdateCheck, SameVersionComparesTheHashOfTheRunningFile) {
    std::string changed = exe_hash;
    // Swaps a single digit for another hex digit, so the value keeps its length and alphabet and
    // differs from the real hash in one place only.
    changed[10] = changed[10] == 'a' ? 'b' : 'a';
    const std::string up = R"({"current":"0.3.1","decision":{"kind":"upToDate"},"latest":"0.3.1"})";
    const std::string rebuild =
        R"({"current":"0.3.1","decision":{"kind":"available","notes":"","version":"0.3.1"},"latest":"0.3.1"})";
    // The same file is checked under both platforms, so the outcome depends on which entry of the
    // document is looked up and not on the system the test runs on.
    for (const auto& platform : {core::linux_x64(), core::windows_x64()}) {
        const std::string key(platform.platform_key);
        const std::string other = key == "linux-x64" ? "windows-x64" : "linux-x64";
        struct Case {
            std::string platforms;
            std::string reply;
        };
        // Only a hash that is present for this platform and differs means a rebuild. The
        // upper-case copy of the real hash counts as equal, the object and array forms of an entry
        // behave alike, and a missing hash, a null one or one listed for the other platform leaves
        // the build up to date.
        const std::vector<Case> cases{
            {fmt::format(R"({{"{}":{{"url":"u","sha256":"s","size":1,"binarySha256":"{}"}}}})", key, upper(exe_hash)), up},
            {fmt::format(R"({{"{}":{{"url":"u","sha256":"s","size":1,"binarySha256":"{}"}}}})", key, changed), rebuild},
            {fmt::format(R"({{"{}":["u","s",1,"{}"]}})", key, changed), rebuild},
            {fmt::format(R"({{"{}":["u","s",1]}})", key), up},
            {fmt::format(R"({{"{}":["u","s",1,null]}})", key), up},
            {fmt::format(R"({{"{}":["u","s",1,"{}"]}})", other, changed), up},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(key + " " + c.platforms);
            serve(sign(fmt::format(R"({{"version":"0.3.1","minVersion":"0.1.0","platforms":{}}})", c.platforms)));
            auto r = check(platform);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.reply);
        }
        serve(sign(fmt::format(R"({{"version":"0.3.1.0","minVersion":"0.1.0","platforms":{{"{}":["u","s",1,"{}"]}}}})",
                               key, changed)));
        EXPECT_EQ(check(platform).value_or("refused"),
                  R"({"current":"0.3.1","decision":{"kind":"upToDate"},"latest":"0.3.1.0"})");
    }
}

TEST_F(UpdateCheck, AnUnreadableExecutableIsNoErrorButNoLocalBuild) {
    std::string changed = exe_hash;
    // The served hash differs from the real one on purpose. Were the file hashed, the answer would
    // be a rebuild, so an up-to-date reply shows that no local hash took part.
    changed[0] = changed[0] == 'a' ? 'b' : 'a';
    serve(sign(fmt::format(R"({{"version":"0.3.1","minVersion":"0","platforms":{{"linux-x64":["u","s",1,"{}"]}}}})",
                           changed)));
    const std::string up = R"({"current":"0.3.1","decision":{"kind":"upToDate"},"latest":"0.3.1"})";
    // Three ways to have no hash: a path that does not exist, a directory in place of a file, and
    // a path lookup that itself failed. None of them may turn the check into an error.
    for (const std::expected<fs::path, std::string>& path :
         {std::expected<fs::path, std::string>(exe_dir / "missing"), std::expected<fs::path, std::string>(exe_dir.path()),
          std::expected<fs::path, std::string>(std::unexpected("No such file or directory (os error 2)"))}) {
        auto r = check_launcher_update_body(*state, core::linux_x64(), path);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(json::write_compact(*r), up);
    }
    // The readable file does differ.
    auto r = check();
    ASSERT_TRUE(r);
    // The control for the loop above: with the same document a readable executable gives another
    // reply, so the earlier results come from the unreadable paths.
    EXPECT_NE(*r, up);
}

TEST_F(UpdateCheck, RefusalsCarryTheirTexts) {
    const std::string url = server->dl_base() + "/launcher/latest.json";
    const std::string ok = R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{}})";
    struct Case {
        std::string name;
        std::string body;  // empty with no_file: nothing served
        bool no_file;
        std::string error;  // the whole text, or its start when `prefix`
        bool prefix;
    };
    // The cases also pin an order: "hello" has no signature either, yet it is refused as
    // malformed, so the text has to parse before a bad signature is reported. The document without
    // minVersion is properly signed, which leaves the schema as its only reason for refusal.
    const std::vector<Case> cases{
        {"no_file", "", true, fmt::format("latest.json: {} → HTTP 404 Not Found", url), false},
        {"empty_body", "", false, "latest.json не по схеме: EOF while parsing a value at line 1 column 0", false},
        {"hello", "hello", false, "latest.json не по схеме: ", true},
        {"unsigned", ok, false, "подпись latest.json не прошла", false},
        {"missing_min_version", sign(R"({"version":"0.3.0","platforms":{}})"),
         false, "latest.json не по схеме: missing field `minVersion`", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Clears what the previous case served, otherwise no_file would depend on its place in the
        // list. The error_code overload keeps a failed removal from throwing.
        fs::remove(root / "dl/launcher/latest.json", ec);
        if (!c.no_file) serve(c.body);
        auto r = check();
        ASSERT_FALSE(r) << *r;
        if (c.prefix)
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        else
            EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(UpdateCheck, ServerErrorsAndAClosedPortAreFetchFailures) {
    orvalis::testing::write_scenario(root.path(),
                                     R"({"signed":[],"faults":{"/dl/launcher/latest.json":{"status":500,"body":"x"}}})");
    // A valid signed document is in place, so the refusal can come only from the status 500 that
    // the scenario sets for this path.
    serve(sign(R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{}})"));
    auto r = check();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("latest.json: {}/launcher/latest.json → HTTP 500 Internal Server Error",
                                     server->dl_base()));

    test::ClosedPort closed;
    auto closed_state = state_for(data.path(), closed.base());
    // The start of the text is compared and no more, because what follows the URL is the reason
    // the connection failed, which depends on the system.
    auto refused = check_launcher_update_body(*closed_state, core::linux_x64(), exe);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(fmt::format("latest.json: {}/dl/launcher/latest.json: ", closed.base())))
        << refused.error();
}

// The server signs the document itself with --key, and the call goes through the command table.
TEST(UpdateCheckServerSigned, TheCommandRowChecksAServerSignedDocument) {
    orvalis::testing::TempDir root, data;
    // minVersion equals the running 0.3.1. The limit is inclusive: a build exactly at the minimum
    // is offered the update but not forced to take it.
    write_file(root / "dl/launcher/latest.json", R"({"version":"0.4.0","minVersion":"0.3.1","notes":"новое","platforms":{}})");
    orvalis::testing::CommunityServer server(root.path(), {.key = fs::path(build::kDevPrivateKeyPath), .extra_args = {}});
    ASSERT_TRUE(server.running()) << server.error();
    CommandContext ctx{state_for(data.path(), server.base_url())};
    auto r = test::run_command(ctx, "check_launcher_update", json::Object{});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::write_compact(*r),
              R"({"current":"0.3.1","decision":{"kind":"available","notes":"новое","version":"0.4.0"},"latest":"0.4.0"})");
    // One command call makes exactly one request for the document.
    EXPECT_EQ(server.count("/dl/launcher/latest.json"), 1u);
}

}  // namespace
}  // namespace orvalis::app
