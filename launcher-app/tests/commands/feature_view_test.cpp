// get_features and set_features bodies over an index served by the loopback
// community server and signed with the development key.

#include "commands/feature_view.hpp"

#include "features/options.hpp"
#include "fsutil/instance_layout.hpp"
#include "json/writer.hpp"
#include "support/index_server.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::CommunityServer;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

// a, b independent; r requires b; c conflicts with a; p needs permission p (locked text for q);
// h hidden without triggers; t hidden, switched on by the os "linux" trigger, conflicts with k.
constexpr std::string_view kFeatures = R"([
  {"id":"a","name":"A","info":"about a","group":"g1"},
  {"id":"b","name":"B"},
  {"id":"r","name":"R","requires":["b"]},
  {"id":"c","name":"C","conflicts":["a"]},
  {"id":"p","name":"P","access":{"visible":true,"permission":"p"}},
  {"id":"q","name":"Q","access":{"visible":true,"permission":"q","lockedText":"только для q"}},
  {"id":"h","name":"H","access":{"visible":false}},
  {"id":"t","name":"T","access":{"visible":false},"triggers":[{"type":"os","value":"linux"}],"conflicts":["k"]},
  {"id":"k","name":"K"}
])";

// Splices the groups and features into the minimal index by replacing the end of its profile. The
// replacement leaves out one closing brace and adds it back after the features, so they land
// inside the object that brace closes. If minimal_index no longer contains this exact ending, find
// gives npos and replace throws.
std::string index_with_features() {
    std::string doc = testing::minimal_index("alpha");
    const std::string profile_end = R"("maxMb":4096}}})";
    doc.replace(
        doc.find(profile_end), profile_end.size(),
        std::string(
            R"("maxMb":4096}},"featureGroups":[{"id":"g1","name":"Группа"},{"id":"g2","name":"Пустая"}],"features":)") +
            std::string(kFeatures) + "}");
    return doc;
}

class FeatureCommands : public ::testing::Test {
protected:
    // The index is on disk before the server starts, and the state comes last because it needs the
    // server's base URL.
    void SetUp() override {
        write_file(root / "dl/clients/alpha/index.json", index_with_features());
        server = std::make_unique<CommunityServer>(root.path(), testing::with_dev_key());
        ASSERT_TRUE(server->running()) << server->error();
        state = testing::dev_key_state(data.path(), server->base_url());
    }
    // Wraps a fixed set as the callable that the bodies expect; the set is copied into the lambda,
    // so it outlives this call.
    PermissionSource held(core::PermissionSet p) {
        return [p] { return p; };
    }
    // Folds success and failure into one string, so a test can compare a whole reply or search in
    // it.
    std::string get(core::PermissionSet p = {}) {
        auto r = get_features_blocking(*state, "alpha", held(std::move(p)));
        return r ? json::write_compact(*r) : "error: " + core::error_text(r.error());
    }
    // Changes are passed for client alpha only; ids that are not mentioned are left to the body to
    // resolve.
    std::string set(core::ChoiceMap changes, core::PermissionSet p = {}) {
        auto r = set_features_blocking(*state, "alpha", changes, held(std::move(p)));
        return r ? json::write_compact(*r) : "error: " + core::error_text(r.error());
    }
    // Gives the raw text, not parsed JSON, because the tests check spacing and key order too.
    std::string options() const { return read_file_text(core::instance_options_path(data.path(), "alpha")); }

    // Declared before the server and the state, so the directories are destroyed after both have
    // been released.
    TempDir root, data;
    std::unique_ptr<CommunityServer> server;
    std::shared_ptr<AppState> state;
};

// Builds the expected JSON of one feature. An empty reason, info or group becomes null, and locked
// is true exactly when a reason is given. id and name are inserted unescaped, so they must not
// contain quotes or backslashes.
std::string entry(std::string_view id, std::string_view name, bool enabled, std::string_view reason = {},
                  std::string_view info = {}, std::string_view group = {}) {
    auto text = [](std::string_view s) {
        return s.empty() ? std::string("null") : json::write_compact(json::Value(s));
    };
    return fmt::format(R"({{"id":"{}","name":"{}","info":{},"group":{},"enabled":{},"locked":{},"lockedReason":{}}})",
                       id, name, text(info), text(group), enabled, !reason.empty(), text(reason));
}

// h and t are missing from the list because they are not visible, while g2 stays although no
// feature belongs to it. Without a lockedText the reason is built from the permission's name, as
// for p; q shows its own text.
TEST_F(FeatureCommands, TheViewListsGroupsAndVisibleFeaturesInProfileOrder) {
    const std::string want = R"({"groups":[{"id":"g1","name":"Группа"},{"id":"g2","name":"Пустая"}],"features":[)" +
                             entry("a", "A", false, {}, "about a", "g1") + "," + entry("b", "B", false) + "," +
                             entry("r", "R", false) + "," + entry("c", "C", false) + "," +
                             entry("p", "P", false, "доступно с правом p") + "," +
                             entry("q", "Q", false, "только для q") + "," + entry("k", "K", false) + "]}";
    EXPECT_EQ(get(), want);
    // Held exactly, p unlocks; "*" grants it for the resolution but does not unlock it.
    const auto with_p = get({"p"});
    EXPECT_NE(with_p.find(entry("p", "P", false)), std::string::npos) << with_p;
}

// More is stored than was changed: c, which conflicts with a, and r, which requires b, are both
// written as false. Features that no choice touches, such as k, are left out of the file.
TEST_F(FeatureCommands, ChangesAreSavedAsTheEffectiveChoicesInTheExactForm) {
    const auto reply = set({{"a", true}, {"b", false}});
    EXPECT_NE(reply.find(entry("a", "A", true, {}, "about a", "g1")), std::string::npos) << reply;
    EXPECT_EQ(options(),
              "{\n  \"features\": {\n    \"a\": true,\n    \"b\": false,\n    \"c\": false,\n    \"r\": false\n  }\n}");
    // Switching r on stores b on as well; an empty change set rewrites what is effective.
    set({{"r", true}});
    EXPECT_EQ(options(),
              "{\n  \"features\": {\n    \"a\": true,\n    \"b\": true,\n    \"c\": false,\n    \"r\": true\n  }\n}");
    write_file(core::instance_options_path(data.path(), "alpha"), R"({"features":{"zz":true}})");
    set({});
    // zz is not in the profile, so saving drops it, and with no other choice stored the object
    // ends up empty.
    EXPECT_EQ(options(), "{\n  \"features\": {}\n}");
}

TEST_F(FeatureCommands, RefusedChangesLeaveTheFileByteForByte) {
    // The space before the end is deliberate: rewriting even the same choices would lose it and
    // show up in the comparison.
    write_file(core::instance_options_path(data.path(), "alpha"), R"({"features":{"a":true}} )");
    struct Case {
        core::ChoiceMap changes;
        core::PermissionSet held;
        const char* want;
    };
    // Switching p off needs the permission just as switching it on does, and "*" does not stand in
    // for it. The pair of a and h shows that one refused change discards the acceptable one with
    // it. k is refused because of t, which the os trigger has switched on without any user choice.
    const Case cases[] = {
        {{{"x", true}}, {}, "error: нет фичи x"},
        {{{"p", true}}, {}, "error: нет права p для фичи p"},
        {{{"p", false}}, {"*"}, "error: нет права p для фичи p"},
        {{{"h", true}}, {}, "error: фича h не управляется пользователем"},
        {{{"a", false}, {"h", true}}, {}, "error: фича h не управляется пользователем"},
        {{{"k", true}}, {}, "error: фичи t и k конфликтуют"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set(c.changes, c.held), c.want);
        EXPECT_EQ(options(), R"({"features":{"a":true}} )");
    }
    EXPECT_FALSE(fs::exists(data / "instances/alpha/options.json.tmp"));
}

// A repeated `features` key makes the file count as unread, so a is off although both copies
// switch it on. The array form does read: its first element is taken as the features, and a is on.
TEST_F(FeatureCommands, StoredChoicesThatDoNotReadCountAsNone) {
    write_file(core::instance_options_path(data.path(), "alpha"), R"({"features":{"a":true},"features":{"a":true}})");
    EXPECT_NE(get().find(entry("a", "A", false, {}, "about a", "g1")), std::string::npos);
    write_file(core::instance_options_path(data.path(), "alpha"), R"([{"a":true}])");
    EXPECT_NE(get().find(entry("a", "A", true, {}, "about a", "g1")), std::string::npos);
}

TEST_F(FeatureCommands, ConcurrentSavesOfOneClientEndWithTheOneCallBytes) {
    // Sized before the threads start, so each thread writes its own element and no reference is
    // invalidated by growth.
    std::vector<std::string> replies(20);
    {
        // The jthreads join at the end of this block, so every reply is complete before the
        // comparisons.
        std::vector<std::jthread> threads;
        for (auto& r : replies) threads.emplace_back([&] { r = set({{"a", true}, {"b", false}}); });
    }
    // All calls ask for the same changes, so whichever save comes last, the replies and the file
    // must match those of a single call.
    for (const auto& r : replies) EXPECT_EQ(r, replies.front());
    EXPECT_FALSE(replies.front().starts_with("error")) << replies.front();
    EXPECT_EQ(options(),
              "{\n  \"features\": {\n    \"a\": true,\n    \"b\": false,\n    \"c\": false,\n    \"r\": false\n  }\n}");
    EXPECT_FALSE(fs::exists(data / "instances/alpha/options.json.tmp"));
}

}  // namespace
}  // namespace orvalis::app
