// The choices file: both readings over the same documents, the exact
// written form, and the enabled set that the sync and the launch use.

#include "features/options.hpp"

#include "fsutil/instance_layout.hpp"
#include "testing/data_root.hpp"

#include "support/index_server.hpp"
#include "testing/core_error.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orvalis::app {
namespace {

using orvalis::testing::data_root;

namespace fs = std::filesystem;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

// Flattens a choice map into one line in the map's own order: a on and b off become "a+,b-". An
// empty map gives "", so in the table below "" stands both for a document with no choices and for
// one that could not be read.
std::string show(const core::ChoiceMap& m) {
    std::string out;
    for (const auto& [id, on] : m) out += (out.empty() ? "" : ",") + id + (on ? "+" : "-");
    return out;
}

TEST(OptionsReading, TypedAndLenientReadingsOfTheSameDocuments) {
    struct Case {
        const char* text;
        const char* typed;
        const char* lenient;
    };
    // The two readings part in two rows. With "features" given twice, the typed reading yields
    // nothing, while the lenient one takes the last object whole ("b+", not a merge). With an
    // array at the top, the typed reading takes its first element as the features, and the lenient
    // one yields nothing. Elsewhere they agree: one value that is not a boolean drops the good
    // ones beside it too.
    const Case cases[] = {
        {"", "", ""},
        {R"({"features":{"a":true,"b":false}})", "a+,b-", "a+,b-"},
        {R"({"features":{"a":true,"b":"x"}})", "", ""},
        {R"({"features":null})", "", ""},
        {R"({"features":[]})", "", ""},
        {R"({"other":{"a":true}})", "", ""},
        {R"({"features":{"a":true},"other":1})", "a+", "a+"},
        {R"({"features":{"a":true},"features":{"b":true}})", "", "b+"},
        {R"([{"a":true}])", "a+", ""},
        {R"({"features":{"a":true,"a":false}})", "a-", "a-"},
        {R"({"features":{"a":true}} x)", "", ""},
        {R"([])", "", ""},
        {R"({"features":{"a":1}})", "", ""},
        {R"({})", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(read_options(c.text)), c.typed) << c.text;
        EXPECT_EQ(show(read_options_lenient(c.text)), c.lenient) << c.text;
    }
}

TEST(OptionsWriting, TheExactPrettyFormThroughTheFixedTemporaryName) {
    TempDir data;
    // The choices go in with b first and come out with a first, so the written order does not
    // depend on the caller's. The text ends at the closing brace, without a line feed.
    ASSERT_TRUE(save_options(data_root(data.path()), "alpha", {{"b", false}, {"a", true}}));
    EXPECT_EQ(read_file_text(core::instance_options_path(data.path(), "alpha")),
              "{\n  \"features\": {\n    \"a\": true,\n    \"b\": false\n  }\n}");
    // Saving no choices still writes the file, with an empty object, and replaces the earlier
    // choices instead of merging with them.
    ASSERT_TRUE(save_options(data_root(data.path()), "alpha", {}));
    EXPECT_EQ(read_file_text(core::instance_options_path(data.path(), "alpha")), "{\n  \"features\": {}\n}");
    EXPECT_FALSE(fs::exists(data / "instances/alpha/options.json.tmp"));
    EXPECT_EQ(show(load_options(data_root(data.path()), "alpha")), "");
}

TEST(OptionsWriting, AFolderThatCannotBeMadeLeavesTheOldFileAndSaysWhy) {
    TempDir data;
    // A plain file in the folder's place makes the creation fail whatever rights the test runs
    // with, which a read-only folder would not do for root.
    write_file(data / "instances", "a file where the folder belongs");
    auto saved = save_options(data_root(data.path()), "alpha", {{"a", true}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(core::error_text(saved.error()),
              "не удалось создать папку instances: на этом месте уже есть другой файл или папка");
    EXPECT_EQ(read_file_text(data / "instances"), "a file where the folder belongs");
}

TEST(EnabledFeatures, NoPermissionsAndTheLenientReading) {
    TempDir data;
    core::ClientIndex index;
    auto add = [&](std::string id, bool def, std::optional<std::string> permission = std::nullopt,
                   std::vector<core::Trigger> triggers = {}) {
        core::Feature f;
        f.id = std::move(id);
        f.default_on = def;
        f.access.permission = std::move(permission);
        f.triggers = std::move(triggers);
        index.profile.features.push_back(std::move(f));
    };
    add("base", true);
    // On by default, yet absent from every set expected below: the permission it asks for is never
    // granted here. The next one shows that a permission trigger does not fire either, even for
    // "*".
    add("vip", true, "vip");
    add("perm", false, std::nullopt, {{core::TriggerKind::Permission, std::string("*")}});
    add("lin", false, std::nullopt, {{core::TriggerKind::Os, std::string("linux")}});
    add("win", false, std::nullopt, {{core::TriggerKind::Os, std::string("windows")}});
    add("opt", false);
    auto show_set = [](const core::EnabledSet& s) {
        std::string out;
        for (const auto& id : s) out += (out.empty() ? "" : ",") + id;
        return out;
    };
    // No choices file exists yet, so the defaults and the triggers alone decide. With no platform
    // passed the linux trigger fires; the windows set below passes one explicitly.
    auto linux_set = enabled_features(data_root(data.path()), "alpha", index);
    ASSERT_TRUE(linux_set);
    EXPECT_EQ(show_set(*linux_set), "base,lin");
    auto windows_set = enabled_features(data_root(data.path()), "alpha", index, core::windows_x64());
    ASSERT_TRUE(windows_set);
    EXPECT_EQ(show_set(*windows_set), "base,win");
    // Doubled on purpose: the typed reading would give no choices for this text, so opt in the
    // result shows that the lenient reading is the one used.
    write_file(core::instance_options_path(data.path(), "alpha"),
               R"({"features":{"opt":true,"vip":true},"features":{"opt":true}})");
    EXPECT_EQ(show_set(enabled_features(data_root(data.path()), "alpha", index).value()), "base,lin,opt");
    // Index 5 is opt, the sixth feature added above, so the order of the add calls matters. The
    // file still turns it on, and a requirement that is not met fails the whole set instead of
    // quietly leaving opt out.
    index.profile.features[5].requires_ids = {"missing"};
    auto failed = enabled_features(data_root(data.path()), "alpha", index);
    ASSERT_FALSE(failed);
    EXPECT_EQ(core::error_text(failed.error()), "фича opt требует missing, которая выключена");
}

}  // namespace
}  // namespace orvalis::app
