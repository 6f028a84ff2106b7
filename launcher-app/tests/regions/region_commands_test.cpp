// The region commands through the launcher's command table, as the shell and
// orvalis-cmd run them.

#include "commands/run_command.hpp"
#include "commands/table.hpp"
#include "json/writer.hpp"
#include "region_servers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvalis::app {
namespace {

// Both servers publish the same configuration, so the list does not depend on which base the state
// currently points at. ctx is declared last because its initializer reads data.path() and
// fast.base(), and members are built in declaration order.
class RegionCommands : public ::testing::Test {
protected:
    test::RegionServer fast{"fast", ""};
    test::RegionServer slow{"slow", R"({"delayMs":150})"};
    orvalis::testing::TempDir data;
    CommandContext ctx{test::make_state(data.path(), fast.base())};

    void SetUp() override {
        for (const auto* r : {&fast, &slow}) {
            ASSERT_TRUE(r->server->running()) << r->server->error();
            r->serve_config(test::config_with_regions({slow.record(), fast.record()}));
        }
    }

    CommandResult call(std::string_view name, const json::Value& args = json::Map{}) {
        return test::run_command(ctx, name, args);
    }
};

TEST_F(RegionCommands, ListAndSelectThroughTheTable) {
    auto listed = call("list_regions");
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->as_array().size(), 2u);
    // The configuration lists slow first, so fast at index 0 shows that the command returns ranked
    // rows.
    EXPECT_EQ(*listed->as_array()[0].string_at("id"), "fast");

    auto selected = call("select_region", json::Map{{"regionId", "slow"}});
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(*selected->string_at("id"), "slow");
    // The selection also moves the running program to the other server, not just the returned row.
    EXPECT_EQ(ctx.state->base_url(), slow.base());

    auto unknown = call("select_region", json::Map{{"regionId", "zz"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "нет региона zz");
}

TEST_F(RegionCommands, SelectionWithoutAnIdIsRefusedBeforeAnyRequest) {
    auto refused = call("select_region");
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error(),
        "invalid args `regionId` for command `select_region`: command select_region missing required key regionId");
    // No request at all means that the argument check ran before the configuration was fetched.
    EXPECT_EQ(fast.server->requests().size(), 0u);
}

TEST_F(RegionCommands, GetConfigAsksTheBaseOfTheMomentOfTheCall) {
    // An array is no launcher configuration, yet it comes back unchanged: this command only needs
    // valid JSON.
    fast.serve_config("[1,2]");
    auto value = call("get_config");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(json::write_compact(*value), "[1,2]");

    // The same context now has to reach the other server. The single request counted on slow shows
    // that the base is read at each call, and the error is the JSON parser's own, for the brace at
    // character 6.
    ctx.state->set_base_url(slow.base());
    slow.serve_config(R"({"a":})");
    value = call("get_config");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), "expected value at line 1 column 6");
    EXPECT_EQ(slow.server->count("/api/v1/config"), 1u);
}

}  // namespace
}  // namespace orvalis::app
