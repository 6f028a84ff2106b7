// The feature commands and the current user through one `orvalis-cmd --serve`
// process against a loopback community server that signs the client index
// with the build's development key.

#include "build_config.hpp"
#include "json/reader.hpp"
#include "serve_process.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using orvalis::test::body_of;
using orvalis::test::reply_id;
using orvalis::test::serve_env;
using orvalis::test::ServeProcess;
using orvalis::testing::CommunityServer;
using orvalis::testing::TempDir;

// Feature b requires a, and neither names a default. With nothing saved both come out disabled,
// and saving b alone has to enable a too. The empty file list leaves no game files to serve.
constexpr std::string_view kIndex =
    R"({"formatVersion":1,"clientId":"alpha","generatedAt":"2026-01-01T00:00:00Z","profile":{"name":"Альфа",)"
    R"("access":{"visible":true},"runtime":"java-17","jvm":{"memory":{"defaultMb":2048,"minMb":1024,"maxMb":4096}},)"
    R"("features":[{"id":"a","name":"A"},{"id":"b","name":"B","requires":["a"]}]},"files":[]})";

// This text never passes through fmt::format, so "{{base}}" reaches config.json with both braces.
// The id "here" is the one the region test selects.
constexpr std::string_view kConfig =
    R"({"minLauncherVersion":"0.3.0","deepLinkScheme":"orvalis","authLoginUrl":"{{base}}/login",)"
    R"("regions":[{"id":"here","name":"Здесь","apiUrl":"{{base}}/api/v1","dlUrl":"{{base}}/dl"}],)"
    R"("guard":{"path":"agents/guard.jar","sha256":"0000000000000000000000000000000000000000000000000000000000000000"},)"
    R"("authlibInjector":null,"hytaleSessionUrl":null})";

// SetUp writes the two documents under root and starts the server on them; each test then starts
// its own process with serve(). That process keeps its data under home, apart from what the server
// hands out, so a test can inspect or plant instance files without touching the served ones.
class FeaturesServe : public ::testing::Test {
protected:
    void SetUp() override {
        orvalis::testing::write_file(root / "dl/clients/alpha/index.json", kIndex);
        orvalis::testing::write_file(root / "api/v1/config.json", kConfig);
        CommunityServer::Options options;
        options.key = fs::path(orvalis::build::kDevPrivateKeyPath);
        server = std::make_unique<CommunityServer>(root.path(), options);
        // A fatal failure here keeps googletest from running the test body, so the tests can use
        // server without checking it.
        ASSERT_TRUE(server->running()) << server->error();
    }
    std::unique_ptr<ServeProcess> serve(std::map<std::string, std::string> extra_env = {}) {
        auto env = serve_env(data, server->base_url());
        // merge leaves keys that env already has untouched: extra_env can add variables but cannot
        // override those from serve_env.
        env.merge(extra_env);
        return std::make_unique<ServeProcess>(ORVALIS_BINARY_DIR "/bin/orvalis-cmd", std::vector<std::string>{}, env);
    }
    // Sends one request and answers its reply line.
    static std::string round_trip(ServeProcess& s, int id, std::string_view command, std::string_view args) {
        // args goes in verbatim and must already be valid JSON; the doubled braces come out as
        // single ones.
        s.send(fmt::format(R"({{"id":{},"command":"{}","args":{}}})", id, command, args));
        // Takes the next line without comparing its id, so no other request may be outstanding.
        // The fallback text makes a missing reply fail the caller's comparison with something
        // readable.
        return s.line().value_or("<no reply>");
    }

    TempDir root;
    TempDir home;
    // Initialised from home, so it must stay declared after it.
    fs::path data = home / "data";
    // Declared last and therefore destroyed first, while the root directory it serves still
    // exists.
    std::unique_ptr<CommunityServer> server;
};

TEST_F(FeaturesServe, TwentySavesAtOnceAllSucceedAndLeaveTheOneCallBytes) {
    auto s = serve();
    ASSERT_TRUE(s->started());
    // All twenty requests go out before any reply is read, so the saves can overlap in the
    // process.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(s->send(fmt::format(
            R"({{"id":{},"command":"set_features","args":{{"clientId":"alpha","changes":{{"b":true}}}}}})", i)));
    // Sets make the check independent of reply order: twenty different ids show that each request
    // was answered, and equal bodies collapse into one entry.
    std::set<std::string> ids;
    std::set<std::string> bodies;
    for (int i = 0; i < 20; ++i) {
        auto line = s->line(60s);
        ASSERT_TRUE(line) << "reply " << i;
        ids.insert(reply_id(*line));
        bodies.insert(body_of(*line));
    }
    EXPECT_EQ(ids.size(), 20u);
    // One element means all twenty replies agree. Feature a is enabled although the requests
    // changed only b, because b requires it.
    EXPECT_EQ(
        bodies,
        std::set<std::string>{
            R"("ok":{"groups":[],"features":[)"
            R"({"id":"a","name":"A","info":null,"group":null,"enabled":true,"locked":false,"lockedReason":null},)"
            R"({"id":"b","name":"B","info":null,"group":null,"enabled":true,"locked":false,"lockedReason":null}]})"});
    const fs::path folder = data / "instances" / "alpha";
    // Compares exact bytes, including the two-space indent and the absence of a final newline.
    EXPECT_EQ(orvalis::testing::read_file_text(folder / "options.json"),
              "{\n  \"features\": {\n    \"a\": true,\n    \"b\": true\n  }\n}");
    EXPECT_FALSE(fs::exists(folder / "options.json.tmp"));
}

TEST_F(FeaturesServe, TheIndexIsFetchedOncePerMinuteAndAgainAfterARegionIsSelected) {
    auto s = serve();
    ASSERT_TRUE(s->started());
    const std::string first = round_trip(*s, 1, "get_features", R"({"clientId":"alpha"})");
    EXPECT_TRUE(body_of(first).starts_with("\"ok\":")) << first;
    EXPECT_EQ(body_of(round_trip(*s, 2, "get_features", R"({"clientId":"alpha"})")), body_of(first));
    // Two calls but one request at the server: the second answer came from what the process
    // already held.
    EXPECT_EQ(server->count("/dl/clients/alpha/index.json"), 1u);

    // This is the only region in the config and points at the same server, so the features stay
    // equal and only the request count can show the new fetch.
    const std::string selected = round_trip(*s, 3, "select_region", R"({"regionId":"here"})");
    EXPECT_TRUE(body_of(selected).starts_with("\"ok\":")) << selected;
    EXPECT_EQ(body_of(round_trip(*s, 4, "get_features", R"({"clientId":"alpha"})")), body_of(first));
    // The count is cumulative: one fetch before the selection and one after it.
    EXPECT_EQ(server->count("/dl/clients/alpha/index.json"), 2u);
}

TEST_F(FeaturesServe, ATamperedIndexAnswersFromTheInstalledManifestOrNamesItsPath) {
    orvalis::testing::write_scenario(root.path(), R"({"faults":{"/dl/clients/alpha/index.json":{"wrongBytes":true}}})");
    auto s = serve();
    ASSERT_TRUE(s->started());
    const fs::path manifest = data / "instances" / "alpha" / "manifest.json";
    // The data directory is fresh, so there is no manifest to fall back on yet. The x delimiter is
    // needed because the text itself contains a parenthesis followed by a quote, which would end a
    // plain raw string.
    EXPECT_EQ(body_of(round_trip(*s, 1, "get_features", R"({"clientId":"alpha"})")),
              fmt::format(R"x("error":"нет manifest.json — сначала sync_and_verify ({})")x", manifest.string()));

    // An installed copy stands in: the one the server would sign, here the plain document.
    orvalis::testing::write_file(manifest, kIndex);
    // The same process is asked again, so the earlier error must not stick once the manifest
    // exists.
    const std::string reply = round_trip(*s, 2, "get_features", R"({"clientId":"alpha"})");
    // Both features are off because this test saves no choice, unlike the one that enables b.
    EXPECT_EQ(
        body_of(reply),
        R"("ok":{"groups":[],"features":[{"id":"a","name":"A","info":null,"group":null,"enabled":false,"locked":false,"lockedReason":null},)"
        R"({"id":"b","name":"B","info":null,"group":null,"enabled":false,"locked":false,"lockedReason":null}]})")
        << reply;
}

// Needs a keyring to store the session: runs under scripts/test-keyring.
TEST_F(FeaturesServe, KeyringEightCurrentUserCallsOnDueTokensMakeOneRenewal) {
    const char* flag = std::getenv("ORVALIS_KEYRING_TEST");
    // Null is tested first because a std::string must not be built from a null pointer. Any value
    // other than exactly "1" skips too.
    if (flag == nullptr || std::string(flag) != "1") GTEST_SKIP() << "runs only under scripts/test-keyring";
    // Tokens that are due at once (a lifetime within the renewal margin), and a slow renewal.
    orvalis::testing::write_scenario(
        root.path(),
        R"({"tokenLifetimeSec":30,"accounts":[{"username":"u","password":"pw","user":{"userId":"id","username":"u","uuid":"uu"}}],)"
        R"("faults":{"/api/v1/auth/refresh":{"delayMs":1500}}})");
    std::map<std::string, std::string> keyring;
    orvalis::test::add_keyring_bus(keyring);
    auto s = serve(keyring);
    ASSERT_TRUE(s->started());
    const std::string signed_in = round_trip(*s, 0, "auth_password_login", R"({"username":"u","password":"pw"})");
    ASSERT_TRUE(body_of(signed_in).starts_with(R"("ok":{"status":"confirmed")")) << signed_in;
    // Drops the requests made during sign-in, so the final count covers only the get_me calls.
    server->clear_log();
    // The eight calls are sent without waiting for replies, so they pile up while the first
    // renewal is held back for 1500 ms.
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(s->send(fmt::format(R"({{"id":{},"command":"get_me"}})", i)));
    std::set<std::string> bodies;
    for (int i = 1; i <= 8; ++i) {
        auto line = s->line(60s);
        ASSERT_TRUE(line) << "reply " << i;
        bodies.insert(body_of(*line));
    }
    // A single body shows that no call failed or saw a different user while the renewal was under
    // way.
    EXPECT_EQ(bodies, std::set<std::string>{R"("ok":{"permissions":[],"userId":"id","username":"u","uuid":"uu"})"});
    EXPECT_EQ(server->count("/api/v1/auth/refresh"), 1u);
}

}  // namespace
