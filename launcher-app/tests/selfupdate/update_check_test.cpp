// The update check against a loopback community server: the document comes
// over HTTP, the running build is a real file that is hashed.

#include "selfupdate/update_check.hpp"

#include "build_config.hpp"
#include "commands/run_command.hpp"
#include "commands/table.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "json/writer.hpp"
#include "regions/region_servers.hpp"
#include "testing/community_server.hpp"
#include "testing/core_error.hpp"
#include "testing/release_docs.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::dev_signed;
using orvalis::testing::write_file;

// Builds a state with the build's public index key for a given base address, so tests can also
// point one at a closed port or at a server that signs by itself.
std::shared_ptr<AppState> state_for(const fs::path& data, std::string base) {
    AppStateInit init;
    init.data_dir = data;
    init.base_url = std::move(base);
    init.index_key = core::decode_public_key(core::hex_decode(build::kIndexPublicKeyHex).value()).value();
    return std::make_shared<AppState>(std::move(init));
}

// The server serves documents as written: the tests sign them themselves.
class UpdateCheck : public ::testing::Test {
protected:
    orvalis::testing::TempDir root;
    orvalis::testing::TempDir data;
    orvalis::testing::TempDir exe_dir;
    std::unique_ptr<orvalis::testing::CommunityServer> server;
    std::shared_ptr<AppState> state;
    fs::path exe = exe_dir / "orvalis";
    std::string exe_hash;

    void SetUp() override {
        // With the list empty, the server passes latest.json on as it was written, signed or not.
        orvalis::testing::write_scenario(root.path(), R"({"signed":[]})");
        server = std::make_unique<orvalis::testing::CommunityServer>(root.path());
        ASSERT_TRUE(server->running()) << server->error();
        state = state_for(data.path(), server->base_url());
        write_file(exe, "the running build");
        // The hash of the file as it is on disk; test documents use it to describe a release
        // identical to the running build.
        exe_hash = core::sha256_file(exe).value();
    }

    // Writes the text without signing it, so callers choose between a signed document and a bad
    // one.
    void serve(std::string_view text) { write_file(root / "dl/launcher/latest.json", text); }

    // The reply is turned into compact JSON, which makes the comparisons sensitive to key order as
    // well as to values.
    std::expected<std::string, std::string> check(const core::PlatformId& platform = core::linux_x64()) {
        auto r = check_launcher_update_body(*state, platform, exe);
        if (!r) return std::unexpected(core::error_text(r.error()));
        return json::write_compact(*r);
    }
};

// Every kind, with sorted keys, and the same-version rule with the real hash of
// the running file, under both descriptors.
TEST_F(UpdateCheck, RepliesWithSortedKeysForEveryKindAndComparesTheHashOfTheRunningFile) {
    // The same file is hashed under both descriptors, since the descriptor is passed in and does
    // not depend on the system the test runs on.
    for (const auto& platform : {core::linux_x64(), core::windows_x64()}) {
        const std::string key(platform.platform_key);
        const std::string other = key == "linux-x64" ? "windows-x64" : "linux-x64";
        for (const auto& c : orvalis::testing::release_decisions(key, other, exe_hash)) {
            SCOPED_TRACE(key + " " + c.name);
            serve(dev_signed(c.doc));
            auto r = check(platform);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.reply);
        }
    }
}

TEST_F(UpdateCheck, AnUnreadableExecutableIsNoErrorButNoLocalBuild) {
    std::string changed = exe_hash;
    // Changing one digit gives a hash that is still valid hex but surely differs from the real
    // one.
    changed[0] = changed[0] == 'a' ? 'b' : 'a';
    // The version equals the running one and the hash differs, which would normally count as an
    // update. The entry's sha256 is just "s": the check accepts this, while the apply refuses a
    // sha256 that is not 64 hex digits.
    serve(dev_signed(fmt::format(
        R"({{"version":"0.3.1","minVersion":"0","platforms":{{"linux-x64":["u","s",1,"{}"]}}}})", changed)));
    const std::string up = R"({"current":"0.3.1","decision":{"kind":"upToDate"},"latest":"0.3.1"})";
    // A missing file, a folder and a failed path lookup all leave no local hash. With nothing to
    // compare, an equal version is reported as up to date.
    for (const ExePath& path : {ExePath(exe_dir / "missing"), ExePath(exe_dir.path()),
                                ExePath(core::failure("No such file or directory (os error 2)"))}) {
        auto r = check_launcher_update_body(*state, core::linux_x64(), path);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(json::write_compact(*r), up);
    }
    // The readable file does differ.
    auto r = check();
    ASSERT_TRUE(r);
    // Shows that the replies above came from the unreadable file and not from the document.
    EXPECT_NE(*r, up);
}

TEST_F(UpdateCheck, RefusalsCarryTheirTexts) {
    for (const auto& c : orvalis::testing::release_refusals(server->dl_base())) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Removes the previous case's document, so that a case without a body finds nothing on the
        // server.
        fs::remove(root / "dl/launcher/latest.json", ec);
        if (c.body) serve(*c.body);
        auto r = check();
        ASSERT_FALSE(r) << *r;
        // A case marked prefix fixes just the start of its text; the others must match in full.
        if (c.prefix) EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        else EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(UpdateCheck, ServerErrorsAndAClosedPortAreFetchFailures) {
    orvalis::testing::write_scenario(
        root.path(), R"({"signed":[],"faults":{"/dl/launcher/latest.json":{"status":500,"body":"x"}}})");
    // The document is properly signed, so the failure can come only from the status. The fault's
    // body does not appear in the text.
    serve(dev_signed(R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{}})"));
    auto r = check();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              fmt::format("latest.json: {}/launcher/latest.json → HTTP 500 Internal Server Error", server->dl_base()));

    test::ClosedPort closed;
    // The data folder is the fixture's, but nothing answers at this address. The error therefore
    // names the URL that was tried, followed by a connection text that is not compared.
    auto closed_state = state_for(data.path(), closed.base());
    auto refused = check_launcher_update_body(*closed_state, core::linux_x64(), exe);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(core::error_text(refused.error())
                    .starts_with(fmt::format("latest.json: {}/dl/launcher/latest.json: ", closed.base())))
        << refused.error();
}

// The server signs the document itself with --key, and the call goes through the command table.
TEST(UpdateCheckServerSigned, TheCommandRowChecksAServerSignedDocument) {
    orvalis::testing::TempDir root, data;
    // Written without a signature: the server adds it from the development private key. Its public
    // half has to be the key that state_for loads, or the check would refuse the document.
    write_file(root / "dl/launcher/latest.json",
               R"({"version":"0.4.0","minVersion":"0.3.1","notes":"новое","platforms":{}})");
    orvalis::testing::CommunityServer server(root.path(),
                                             {.key = fs::path(build::kDevPrivateKeyPath), .extra_args = {}});
    ASSERT_TRUE(server.running()) << server.error();
    CommandContext ctx{state_for(data.path(), server.base_url())};
    // Going by the command's name with no arguments also covers its row in the table, which the
    // direct calls above leave out.
    auto r = test::run_command(ctx, "check_launcher_update", json::Map{});
    ASSERT_TRUE(r) << r.error();
    // The minVersion equals the running 0.3.1, so the newer release is reported as available. An
    // empty platforms object does not prevent that; the apply is where a missing build is refused.
    EXPECT_EQ(
        json::write_compact(*r),
        R"({"current":"0.3.1","decision":{"kind":"available","notes":"новое","version":"0.4.0"},"latest":"0.4.0"})");
    // One check makes one request for the document.
    EXPECT_EQ(server.count("/dl/launcher/latest.json"), 1u);
}

}  // namespace
}  // namespace orvalis::app
