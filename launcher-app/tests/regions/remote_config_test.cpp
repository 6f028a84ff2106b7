/*
 * Exercises the launcher's remote configuration code over HTTP against a test region server. A
 * test writes the configuration document or a fault scenario under the server's root, makes one
 * call and checks the answer and sometimes the request count. The layers treat failure
 * differently: fetch_launcher_config turns it into an empty optional, check_min_version turns that
 * into a pass, get_config_body keeps it as an error text, and http_get hands even an error status
 * back as a reply. The document or scenario has to be in place before the call that reads it.
 */
#include "regions/remote_config.hpp"

#include "json/writer.hpp"
#include "region_servers.hpp"
#include "regions/min_version.hpp"
#include "testing/core_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvalis::app {
namespace {

using namespace std::chrono_literals;
using orvalis::testing::write_scenario;

// The members depend on their order: state is built from data.path() and region.base(), so both
// have to be declared above it.
class RemoteConfig : public ::testing::Test {
protected:
    orvalis::testing::TempDir data;
    test::RegionServer region{"ru", ""};
    std::shared_ptr<AppState> state = test::make_state(data.path(), region.base());
};

TEST_F(RemoteConfig, NewerMinimumRefusesWithBothVersions) {
    region.serve_config(test::config_with_regions({region.record()}, "0.3.2"));
    auto checked = check_min_version(*state);
    ASSERT_FALSE(checked);
    // The own version in this text is 0.3.1, the number the other cases are chosen around.
    EXPECT_EQ(checked.error().text(), "лаунчер устарел (0.3.1 < 0.3.2): требуется обновление");
    EXPECT_EQ(region.server->count("/api/v1/config"), 1u);
}

TEST_F(RemoteConfig, MinimumAtOrBelowOwnVersionPasses) {
    // 0.3 is below 0.3.1, and 0.3.1-beta.2 is a pre-release that sorts before 0.3.1. v9.9 would be
    // above it if the v were skipped, so its pass shows that such a text does not lock the player
    // out.
    for (const char* min : {"0.3.1", "0.3", "0.3.1-beta.2", "v9.9"}) {
        region.serve_config(test::config_with_regions({}, min));
        EXPECT_TRUE(check_min_version(*state)) << min;
    }
}

TEST_F(RemoteConfig, ConfigurationThatCannotBeHadLetsTheLauncherPass) {
    // The minimum of 9.0 would refuse 0.3.1 if it were read, so a pass below can come only from
    // the failure being staged.
    region.serve_config(test::config_with_regions({}, "9.0"));
    write_scenario(region.root.path(), R"({"faults":{"/api/v1/config":{"status":500}}})");
    EXPECT_TRUE(check_min_version(*state)) << "status 500";
    EXPECT_EQ(fetch_launcher_config(config_url(*state)), std::nullopt);

    // Drops the status fault; otherwise the next two bodies would not be reached.
    write_scenario(region.root.path(), "{}");
    region.serve_config(R"({"minLauncherVersion":"9.0","deepLinkScheme":"o","authLoginUrl":"u","regions":[]})");
    EXPECT_TRUE(check_min_version(*state)) << "no guard";

    region.serve_config("not json");
    EXPECT_TRUE(check_min_version(*state)) << "not json";

    test::ClosedPort closed;
    auto unreachable = test::make_state(data.path(), closed.base());
    EXPECT_TRUE(check_min_version(*unreachable)) << "unreachable";
}

TEST_F(RemoteConfig, SlowConfigurationIsGivenUpAfterTheLimit) {
    region.serve_config(test::config_with_regions({}, "9.0"));
    write_scenario(region.root.path(), R"({"faults":{"/api/v1/config":{"delayMs":600}}})");
    // The reply is held for 600 ms against a limit of 100 ms, so the call has to give up by
    // itself.
    EXPECT_EQ(fetch_launcher_config(config_url(*state), 100ms), std::nullopt);
    EXPECT_TRUE(check_min_version(*state, 100ms));
}

TEST_F(RemoteConfig, BodyThatStallsAfterTheHeadIsGivenUpAfterTheLimit) {
    region.serve_config(test::config_with_regions({}, "9.0"));
    // The head arrives at once and the body follows 8 bytes every 100 ms. A limit that covered
    // just the wait for the head would not stop this fetch at 150 ms.
    write_scenario(region.root.path(), R"({"faults":{"/api/v1/config":{"trickle":{"bytes":8,"intervalMs":100}}}})");
    EXPECT_EQ(fetch_launcher_config(config_url(*state), 150ms), std::nullopt);
}

TEST_F(RemoteConfig, LenientFetchReadsTheDocumentUnderTheApiBase) {
    region.serve_config(test::config_with_regions({region.record()}, "0.4"));
    // Surplus slashes at the end of the base must not reach the request path: the count below is
    // kept for exactly /api/v1/config.
    auto slashed = test::make_state(data.path(), region.base() + "//");
    auto config = fetch_launcher_config(config_url(*slashed));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->min_launcher_version, "0.4");
    ASSERT_EQ(config->regions.size(), 1u);
    EXPECT_EQ(config->regions[0].api_url, region.server->api_base());
    EXPECT_EQ(region.server->count("/api/v1/config"), 1u);
}

TEST_F(RemoteConfig, ScenarioConfigurationCanNameTheServerItself) {
    // The server replaces {{base}} with its own address when it answers, so a document can name a
    // server whose address is not known in advance.
    region.serve_config(
        test::config_with_regions({R"({"id":"self","name":"","apiUrl":"{{base}}/api/v1","dlUrl":"{{base}}/dl"})"}));
    auto config = fetch_launcher_config(config_url(*state));
    ASSERT_TRUE(config);
    ASSERT_EQ(config->regions.size(), 1u);
    EXPECT_EQ(config->regions[0].api_url, region.server->api_base());
    EXPECT_EQ(config->regions[0].dl_url, region.server->dl_base());
}

TEST_F(RemoteConfig, GetConfigAnswersAnyJsonValue) {
    region.serve_config("[1,2]");
    auto value = get_config_body(config_url(*state));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(json::write_compact(*value), "[1,2]");

    region.serve_config(R"({"motd":"привет \u0021","n":1.50})");
    value = get_config_body(config_url(*state));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(json::write_compact(*value), R"({"motd":"привет !","n":1.50})");
}

TEST_F(RemoteConfig, GetConfigGivesTheReaderTextWithItsPosition) {
    region.serve_config(R"({"a":})");
    auto value = get_config_body(config_url(*state));
    ASSERT_FALSE(value);
    // In {"a":} the closing brace is the sixth character, which is where a value was expected.
    EXPECT_EQ(core::error_text(value.error()), "expected value at line 1 column 6");
}

TEST_F(RemoteConfig, GetConfigReadsIllFormedBytesAsReplacementCharacters) {
    // The literal is split because a hex escape takes every hex digit that follows, and b is one.
    // The byte 0xFF is not valid UTF-8 and is read as U+FFFD, the bytes EF BF BD.
    region.serve_config(
        "\"a\xff"
        "b\"");
    auto value = get_config_body(config_url(*state));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->as_string(),
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(RemoteConfig, GetConfigFailsOnErrorStatusAndOnNoReply) {
    write_scenario(region.root.path(), R"({"faults":{"/api/v1/config":{"status":404}}})");
    auto value = get_config_body(config_url(*state));
    ASSERT_FALSE(value);
    EXPECT_EQ(core::error_text(value.error()), region.server->api_base() + "/config → HTTP 404 Not Found");

    test::ClosedPort closed;
    value = get_config_body(closed.base() + "/api/v1/config");
    ASSERT_FALSE(value);
    // Just the start is compared, since the rest of the text describes the connection failure.
    EXPECT_TRUE(core::error_text(value.error()).starts_with(closed.base() + "/api/v1/config: ")) << value.error();
}

TEST_F(RemoteConfig, PlainGetAnswersErrorStatusesAsReplies) {
    write_scenario(region.root.path(), R"({"faults":{"/dl/latest.json":{"status":503,"body":"busy"}}})");
    // Unlike get_config_body, this call leaves the judgement of the status to its caller; the body
    // of the 503 is kept too.
    auto reply = http_get(region.server->dl_base() + "/latest.json", kConfigBodyLimit);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(body_text(*reply), "busy");
}

}  // namespace
}  // namespace orvalis::app
