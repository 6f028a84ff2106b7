// The command table against the list of every frontend command
// (command_table.json: name, kind, and the named arguments in order with
// their kinds). Each row is probed from outside, through its argument
// reading alone: its work is never run.

#include "commands/table.hpp"

#include "fsutil/fsutil.hpp"
#include "json/reader.hpp"
#include "platform/fake/memory.hpp"
#include "platform/fake/opener.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace orvalis::app {
namespace {

struct ArgSpec {
    std::string key;
    std::string kind;
};

struct CommandSpec {
    std::string name;
    CommandKind kind;
    std::vector<ArgSpec> args;
};

std::vector<CommandSpec> load_specs() {
    const std::string text =
        orvalis::testing::read_file_text(ORVALIS_SOURCE_DIR "/launcher-app/tests/commands/command_table.json");
    EXPECT_FALSE(text.empty());
    auto doc = json::parse(text.empty() ? std::string("[]") : text);
    EXPECT_TRUE(doc.has_value());
    std::vector<CommandSpec> specs;
    for (const json::Value& row : doc->as_array()) {
        CommandSpec spec{std::string(*row.string_at("name")),
                         *row.string_at("kind") == "short" ? CommandKind::Short : CommandKind::Task,
                         {}};
        for (const json::Value& arg : row.get("args")->as_array())
            spec.args.push_back({arg.as_array()[0].as_string(), arg.as_array()[1].as_string()});
        specs.push_back(std::move(spec));
    }
    return specs;
}

const std::vector<CommandSpec>& specs() {
    static const std::vector<CommandSpec> all = load_specs();
    return all;
}

bool is_optional(const ArgSpec& a) { return a.kind.starts_with("optional "); }

json::Value good_value(const ArgSpec& a) {
    if (a.kind == "text" || a.kind == "optional text") return json::Value("a");
    if (a.kind == "u32" || a.kind == "optional u32") return json::Value(1);
    if (a.kind == "optional bool") return json::Value(true);
    if (a.kind == "text list") return json::Value(json::Array{json::Value("a")});
    if (a.kind == "bool object") return json::Value(json::Map{{"x", json::Value(true)}});
    ADD_FAILURE() << "unknown kind " << a.kind;
    return json::Value();
}

// A value of the wrong JSON type, and the reader's text for it.
std::pair<json::Value, std::string> bad_value(const ArgSpec& a) {
    if (a.kind == "text" || a.kind == "optional text")
        return {json::Value(5), "invalid type: integer `5`, expected a string"};
    if (a.kind == "u32" || a.kind == "optional u32")
        return {json::Value("x"), "invalid type: string \"x\", expected u32"};
    if (a.kind == "optional bool") return {json::Value("x"), "invalid type: string \"x\", expected a boolean"};
    if (a.kind == "text list") return {json::Value(5), "invalid type: integer `5`, expected a sequence"};
    if (a.kind == "bool object") return {json::Value(5), "invalid type: integer `5`, expected a map"};
    ADD_FAILURE() << "unknown kind " << a.kind;
    return {};
}

class CommandTableFixture : public ::testing::TestWithParam<CommandSpec> {
protected:
    // The argument error of reading `args` for the command, or "" when all arguments were read.
    std::string read(const CallArgs& args) {
        const Command* c = command_table().find(GetParam().name);
        auto work = c->prepare(ctx, CommandArgs(c->name, args));
        return work ? "" : work.error();
    }
    std::string invalid(const std::string& key, const std::string& cause) {
        return fmt::format("invalid args `{}` for command `{}`: {}", key, GetParam().name, cause);
    }

    orvalis::testing::TempDir tmp;
    CommandContext ctx{
        std::make_shared<AppState>(AppStateInit{.data_dir = tmp.path(),
                                                .base_url = "http://127.0.0.1:9",
                                                .memory = std::make_shared<platform::FakeMemoryInfo>(1ull << 34),
                                                .opener = std::make_shared<platform::RecordingOpener>()}),
        std::make_shared<HeadlessShell>()};
};

TEST_P(CommandTableFixture, RowHasTheListedKindAndArguments) {
    const CommandSpec& spec = GetParam();
    const Command* c = command_table().find(spec.name);
    ASSERT_NE(c, nullptr) << spec.name << " is missing";
    EXPECT_EQ(c->kind, spec.kind);

    // Every argument of the right type, and a key the command does not name.
    json::Map all;
    for (const ArgSpec& a : spec.args) all.set(a.key, good_value(a));
    all.set("zzUnknown", json::Value(1));
    EXPECT_EQ(read(json::Value(all)), "");

    // A wrong type for every key from the i-th on names the i-th: the
    // arguments are read in the listed order, each with its kind's reader.
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
        json::Map args;
        for (std::size_t j = 0; j < spec.args.size(); ++j)
            args.set(spec.args[j].key, j < i ? good_value(spec.args[j]) : bad_value(spec.args[j]).first);
        EXPECT_EQ(read(json::Value(args)), invalid(spec.args[i].key, bad_value(spec.args[i]).second));
    }

    // Each key left out alone: a required one is missing, an optional one is none, and so is null.
    for (const ArgSpec& left_out : spec.args) {
        json::Map args = all;
        args.erase(left_out.key);
        std::string missing =
            invalid(left_out.key, fmt::format("command {} missing required key {}", spec.name, left_out.key));
        EXPECT_EQ(read(json::Value(args)), is_optional(left_out) ? "" : missing) << left_out.key;
        if (is_optional(left_out)) {
            args.set(left_out.key, json::Value());
            EXPECT_EQ(read(json::Value(args)), "") << left_out.key;
        }
    }

    // Arguments that are not an object and a bytes payload fail the first required key.
    const ArgSpec* first_required = nullptr;
    for (const ArgSpec& a : spec.args)
        if (!is_optional(a)) {
            first_required = &a;
            break;
        }
    for (std::string_view not_object : {"[1]", "\"x\"", "null"}) {
        EXPECT_EQ(read(json::parse(not_object).value()),
                  first_required ? invalid(first_required->key, fmt::format("command {} missing required key {}",
                                                                            spec.name, first_required->key))
                                 : "");
    }
    EXPECT_EQ(read(BytesPayload{"{}"}),
              first_required
                  ? invalid(first_required->key,
                            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        spec.name, first_required->key))
                  : "");
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CommandTableFixture, ::testing::ValuesIn(specs()),
                         [](const auto& test) { return test.param.name; });

// list_accounts reads the credential store, so it is a task: no short command
// waits on the keyring on the window thread. The table itself is counted, and
// each of its rows has the kind the frontend list gives it.
TEST(CommandTableList, HoldsFiftyThreeCommandsOfWhichNineteenAreShort) {
    std::map<std::string, CommandKind> listed;
    for (const CommandSpec& s : specs()) EXPECT_TRUE(listed.emplace(s.name, s.kind).second) << s.name;
    std::set<std::string_view> names;
    std::size_t short_ones = 0;
    for (const Command& c : command_table().rows()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        short_ones += c.kind == CommandKind::Short;
        auto it = listed.find(std::string(c.name));
        if (it != listed.end()) EXPECT_EQ(c.kind, it->second) << c.name;
    }
    EXPECT_EQ(names.size(), 53u);
    EXPECT_EQ(short_ones, 19u);
    EXPECT_EQ(command_table().find("list_accounts")->kind, CommandKind::Task);
}

TEST(CommandTableList, NoOtherCommandExists) {
    std::set<std::string> listed;
    for (const CommandSpec& s : specs()) listed.insert(s.name);
    std::size_t found = 0;
    for (const Command& c : command_table().rows()) {
        EXPECT_TRUE(listed.contains(std::string(c.name))) << c.name << " is not a frontend command";
        ++found;
    }
    EXPECT_EQ(found, listed.size());
}

}  // namespace
}  // namespace orvalis::app
