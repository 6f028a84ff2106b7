/*
 * Runs settings, link and support commands by name through the dispatcher and checks the exact
 * reply or error text, along with what reached the disk or the opener. The fixture's calls share
 * one state and a temporary data folder, so a later call in a test sees what an earlier one saved.
 * The last two tests build small tables of their own to check lookup, argument reading and the
 * refusal of duplicate names without the real commands.
 */
#include "commands/table.hpp"

#include "testing/data_root.hpp"

#include "commands/run_command.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/fake/memory.hpp"
#include "platform/fake/opener.hpp"
#include "settings/settings.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <set>

namespace orvalis::app {
namespace {

using orvalis::testing::data_root;

using orvalis::testing::TempDir;

// The context holds the state and sets no shell, so commands that need windows belong in the
// shell's own tests.
class CommandTableTest : public ::testing::Test {
protected:
    // Each call gets its own dispatcher and pool and returns after the reply, so tasks and short
    // commands are tested the same way.
    CommandResult call(std::string_view name, std::string_view args = "{}") {
        return test::run_command(ctx, name, json::parse(args).value());
    }
    // Folds success and failure into one string, with "error: " in front of a failure, so one
    // comparison covers both.
    std::string reply_text(std::string_view name, std::string_view args = "{}") {
        auto r = call(name, args);
        return r ? json::write_compact(*r) : "error: " + r.error();
    }

    TempDir tmp;
    // Kept beside the state, which shares it, so that a test can read back what was opened.
    std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
    std::shared_ptr<AppState> state = std::make_shared<AppState>(
        AppStateInit{.data_dir = tmp.path(),
                     .memory = std::make_shared<platform::FakeMemoryInfo>(16384ull * 1048576),
                     .opener = opener});
    CommandContext ctx{state};
};

// A name that is missing stops the test before the pointer is used.
TEST_F(CommandTableTest, HoldsTheFoundationCommandsAsShortCommands) {
    for (std::string_view name : {"get_launcher_settings", "set_launcher_settings", "auto_memory", "set_settings",
                                  "get_pinned", "toggle_pinned", "open_external", "open_game_dir"}) {
        const Command* c = command_table().find(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->name, name);
        EXPECT_EQ(c->kind, CommandKind::Short) << name;
    }
}

TEST_F(CommandTableTest, NamesAreUnique) {
    std::set<std::string_view> names;
    // insert() reports false in second for a name already in the set, and the message then names
    // the repeated command.
    for (const auto& c : command_table().rows()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
}

// Lookup is exact: a change of case, a trailing space, a prefix and the empty name all miss. The
// name is put into the error unchanged, so the empty one leaves two spaces in a row.
TEST_F(CommandTableTest, NearMissNamesAreUnknown) {
    for (std::string_view name : {"Get_pinned", "get_pinned ", "get_", "toggle_pinne", "", "GET_PINNED"}) {
        EXPECT_EQ(command_table().find(name), nullptr) << name;
        EXPECT_EQ(call(name).error(), "Command " + std::string(name) + " not found");
    }
}

// Arguments are checked before anything is written. A negative number and a fraction are refused
// with different texts, and a good memoryMb does not help when clientId is missing.
TEST_F(CommandTableTest, BadMemoryIsRefusedAndNothingIsStored) {
    EXPECT_EQ(call("set_settings", R"({"clientId":"a","memoryMb":-1})").error(),
              "invalid args `memoryMb` for command `set_settings`: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(
        call("set_settings", R"({"clientId":"a","memoryMb":4096.5})").error(),
        "invalid args `memoryMb` for command `set_settings`: invalid type: floating point `4096.5`, expected u32");
    EXPECT_EQ(call("set_settings", R"({"memoryMb":1})").error(),
              "invalid args `clientId` for command `set_settings`: command set_settings missing required key clientId");
    // Even the config folder is absent, so none of the three refused calls got as far as saving.
    EXPECT_FALSE(std::filesystem::exists(tmp / "config"));
}

// A null counts as not given: the second call turns autoMemory on, and the 3000 stored by the
// first survives its null. The unknown key is ignored.
TEST_F(CommandTableTest, SetLauncherSettingsTakesOnlyTheGivenKeys) {
    EXPECT_EQ(reply_text("set_launcher_settings", R"({"defaultMemoryMb":3000})"), "null");
    EXPECT_EQ(reply_text("set_launcher_settings", R"({"autoMemory":true,"defaultMemoryMb":null,"extra":5})"), "null");
    auto s = load_settings(data_root(tmp.path()));
    EXPECT_EQ(s.default_memory_mb, 3000u);
    EXPECT_TRUE(s.auto_memory);
    EXPECT_EQ(
        call("set_launcher_settings", R"({"debugMode":"x"})").error(),
        "invalid args `debugMode` for command `set_launcher_settings`: invalid type: string \"x\", expected a boolean");
    // With no keys at all the call still succeeds.
    EXPECT_EQ(reply_text("set_launcher_settings", "{}"), "null");
}

TEST_F(CommandTableTest, SettingsCommandsAnswerTheirReplies) {
    // When the two limits contradict each other the minimum wins: 2048 against a maximum of 1024
    // gives 2048.
    EXPECT_EQ(reply_text("auto_memory", R"({"minMb":2048,"maxMb":1024})"), "2048");
    EXPECT_EQ(reply_text("auto_memory", R"({"minMb":1024,"maxMb":8192})"), "8192");
    EXPECT_EQ(reply_text("auto_memory", R"({"minMb":1024})"),
              "error: invalid args `maxMb` for command `auto_memory`: command auto_memory missing required key maxMb");
    EXPECT_EQ(reply_text("get_pinned"), "[]");
    // The same call adds the client and then removes it, and each reply is the whole list after
    // the change.
    EXPECT_EQ(reply_text("toggle_pinned", R"({"clientId":"b"})"), R"(["b"])");
    EXPECT_EQ(reply_text("toggle_pinned", R"({"clientId":"b"})"), "[]");
    EXPECT_EQ(reply_text("set_settings", R"({"clientId":"a","memoryMb":4096})"), "null");
    EXPECT_EQ(load_settings(data_root(tmp.path())).memory_mb.at("a"), 4096u);
    const std::string view = reply_text("get_launcher_settings");
    // The first save of a fresh data folder keeps update notices on.
    EXPECT_TRUE(view.starts_with(R"({"autoMemory":false,"autoUpdate":true,)")) << view;
    // The fake memory is 16384 times 1048576 bytes, which the reply gives in units of 1048576
    // bytes.
    EXPECT_TRUE(view.ends_with(R"("totalMemoryMb":16384})")) << view;
}

TEST_F(CommandTableTest, LinkCommandsGoThroughTheOpener) {
    EXPECT_EQ(reply_text("open_external", R"({"url":"https://x/?a&b"})"), "null");
    EXPECT_EQ(reply_text("open_external", R"({"url":"ftp://x"})"), "error: разрешены только http(s)-ссылки");
    EXPECT_EQ(reply_text("open_external", "{}"),
              "error: invalid args `url` for command `open_external`: command open_external missing required key url");
    EXPECT_EQ(reply_text("open_game_dir"), "null");
    // The refused calls left no trace in the opener, and the accepted link arrived with its "&"
    // unchanged.
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{"https://x/?a&b", tmp.path().string()}));
}

// The call without a stamp is refused before the support folder is made. The next one accepts a
// null clientId and creates the report.
TEST_F(CommandTableTest, SupportCommandsAreATaskAndAShortCommand) {
    EXPECT_EQ(command_table().find("collect_support")->kind, CommandKind::Task);
    EXPECT_EQ(command_table().find("open_support_folder")->kind, CommandKind::Short);
    EXPECT_EQ(reply_text("collect_support", R"({"console":["a"]})"),
              "error: invalid args `stamp` for command `collect_support`: command collect_support missing required key "
              "stamp");
    EXPECT_FALSE(std::filesystem::exists(tmp / "support"));
    const std::string report = reply_text("collect_support", R"({"clientId":null,"console":["a"],"stamp":"x"})");
    EXPECT_TRUE(report.starts_with(R"({"files":["system.json","launcher.log"],"path":")")) << report;
    EXPECT_EQ(reply_text("open_support_folder"), "null");
    EXPECT_EQ(opener->opened(), std::vector<std::string>{(tmp / "support").string()});
}

TEST(CustomTable, RowsFromSeveralModulesAreCollectedAndMatchedExactly) {
    // Counts runs of the inner function, which shows whether a handler went on after its arguments
    // failed to read.
    int runs = 0;
    std::vector<Command> rows;
    // with_args calls the inner function only once clientId has been read as text; otherwise the
    // reading error is the reply.
    rows.push_back({"b_cmd", CommandKind::Task, [&](const CommandContext&, const CommandArgs& a) {
                        return with_args(
                            [&](const std::string& id) -> CommandResult {
                                ++runs;
                                return json::Value(id);
                            },
                            a.text("clientId"));
                    }});
    rows.push_back({"a_cmd", CommandKind::Short, [](const CommandContext&, const CommandArgs&) {
                        return with_args([]() -> CommandResult { return std::unexpected(std::string("boom")); });
                    }});
    CommandTable table(std::move(rows));
    // An empty context is enough, because neither handler looks at it.
    CommandContext ctx{};
    EXPECT_EQ(test::run_command(ctx, "a_cmd", json::Map{}, table).error(), "boom");
    EXPECT_EQ(test::run_command(ctx, "b_cmd", json::Map{}, table).error(),
              "invalid args `clientId` for command `b_cmd`: command b_cmd missing required key clientId");
    // The call without clientId ended in an error before the handler's body, so nothing has been
    // counted yet.
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(test::run_command(ctx, "b_cmd", json::parse(R"({"clientId":"x"})").value(), table).value(),
              json::Value("x"));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(table.find("b_cmd")->kind, CommandKind::Task);
    EXPECT_EQ(table.find("c_cmd"), nullptr);
}

TEST(CustomTableDeathTest, TwoRowsWithOneNameStopTheProgram) {
    auto row = [] {
        return Command{"same", CommandKind::Short, [](const CommandContext&, const CommandArgs&) {
                           return with_args([]() -> CommandResult { return json::Value(); });
                       }};
    };
    // The statement runs in a child process, which must die with this text on its error output;
    // the test process goes on.
    EXPECT_DEATH(CommandTable({row(), row()}), "duplicate command in the command table: same");
}

}  // namespace
}  // namespace orvalis::app
