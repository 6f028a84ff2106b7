// The local instances over a real fixture tree: the reports byte for byte,
// removal of exactly what is reported, and links that are never followed out
// of the data directory.

#include "catalogue/instances.hpp"

#include "commands/run_command.hpp"
#include "commands/table.hpp"
#include "fsutil/root.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/index_server.hpp"
#include "testing/core_error.hpp"
#include "testing/other_user.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

// The file is read in binary mode so that its bytes arrive unchanged. A file that cannot be opened
// gives an empty text, which then shows up as an instance without manifest values.
std::string manifest_fixture() {
    std::ifstream in(fs::path(ORVALIS_SOURCE_DIR) / "launcher-core/tests/index/fixtures/full_index.manifest.json",
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

core::Root data_root(const TempDir& data) { return core::Root::open(data.path()).value(); }

// lstat measures the link and not its target. For a symbolic link the size is the length of the
// path it holds, which changes with the temporary folder, so expected totals are computed and not
// written out. A failed call leaves the zeroed struct and gives 0.
std::uint64_t link_size(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return static_cast<std::uint64_t>(st.st_size);
}

// instances/
//   Zeta/        manifest with a version block, options.json file, main/ with 3 + 4 bytes and a link to `outside`
//   alpha/       manifest without a version block, options.json a folder, main/ 10 bytes, extra 5 bytes
//   broken/      manifest that is not JSON, no main/
//   linked ->    a link to a folder outside `instances` holding main/ with 6 bytes
//   notes.txt    a file, not an instance
// guard/ 2 bytes, authlib/ empty, cache/webview2 missing
class Instances : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path inst = data / "instances";
        write_file(inst / "Zeta/manifest.json", manifest_fixture());
        write_file(inst / "Zeta/options.json", "{}");
        write_file(inst / "Zeta/main/a.bin", "abc");
        write_file(inst / "Zeta/main/sub/b.bin", "defg");
        // The target is far larger than all that lies in main, so a size that followed the link
        // would stand out.
        write_file(outside / "big.bin", std::string(1000, 'x'));
        fs::create_directory_symlink(outside.path(), inst / "Zeta/main/out");
        write_file(inst / "alpha/manifest.json", testing::minimal_index("alpha"));
        // A folder under the name of the options file must not count as options.
        fs::create_directories(inst / "alpha/options.json");
        write_file(inst / "alpha/main/ten.bin", "0123456789");
        write_file(inst / "alpha/extra.bin", "12345");
        // The JSON breaks off after the first key, so the manifest exists but cannot be parsed.
        write_file(inst / "broken/manifest.json", "{\"formatVersion\":");
        write_file(elsewhere / "main/six.bin", "666666");
        fs::create_directory_symlink(elsewhere.path(), inst / "linked");
        write_file(inst / "notes.txt", "not an instance");
        write_file(data / "guard/g.jar", "gg");
        fs::create_directories(data / "authlib");
    }
    // Two files of 3 and 4 bytes plus the link itself, whose 1000-byte target is left out.
    std::uint64_t zeta_main() const { return 3 + 4 + link_size(data / "instances/Zeta/main/out"); }
    std::uint64_t size_of(const std::string& rel) const { return dir_size(root(), core::fixed_path(rel)); }
    core::Root root() const { return core::Root::open(data.path()).value(); }

    // Link targets live in folders of their own, so that a removal which followed a link would be
    // seen as a loss there.
    TempDir data, outside, elsewhere;
};

TEST_F(Instances, InstanceInfoKeepsItsKeyOrderAndNullsAbsentValues) {
    // Names sort by byte, which puts "Zeta" before "alpha". The size covers main alone: alpha
    // shows 10, without the 5 bytes of extra.bin. A broken or absent manifest leaves nulls and a
    // zero count but still lists the instance. The linked one shows the 6 bytes of the main folder
    // behind its link, unlike the stale report, which counts the link. The largest 32-bit memory
    // value must be printed in full.
    const std::string want = fmt::format(
        R"([{{"clientId":"Zeta","versionId":"1.20.4","generatedAt":"2026-12-01T10:00:00Z","filesInIndex":5,"sizeBytes":{},)"
        R"("hasOptions":true,"memory":{{"defaultMb":4096,"minMb":1024,"maxMb":4294967295}}}},)"
        R"({{"clientId":"alpha","versionId":null,"generatedAt":"2026-01-01T00:00:00Z","filesInIndex":1,"sizeBytes":10,)"
        R"("hasOptions":false,"memory":{{"defaultMb":2048,"minMb":1024,"maxMb":4096}}}},)"
        R"({{"clientId":"broken","versionId":null,"generatedAt":null,"filesInIndex":0,"sizeBytes":0,"hasOptions":false,"memory":null}},)"
        R"({{"clientId":"linked","versionId":null,"generatedAt":null,"filesInIndex":0,"sizeBytes":6,"hasOptions":false,"memory":null}}])",
        zeta_main());
    EXPECT_EQ(json::write_compact(instances_json(list_instances(data_root(data)).value())), want);
}

TEST_F(Instances, SizesNeverFollowADirectoryLink) {
    EXPECT_EQ(size_of("instances/Zeta/main"), zeta_main());
    EXPECT_LT(zeta_main(), 1000u) << "the outside folder is not counted";
    EXPECT_EQ(size_of("instances/linked"), link_size(data / "instances/linked")) << "a linked instance is its link";
    // A missing folder counts as empty and is no error.
    EXPECT_EQ(size_of("missing"), 0u);
    // A link to a file is its own listed size, not the target's.
    fs::create_symlink(outside / "big.bin", data / "guard/big-link");
    // The 2 bytes of g.jar plus the link's own size; following it would add 1000.
    EXPECT_EQ(size_of("guard"), 2 + link_size(data / "guard/big-link"));
}

TEST_F(Instances, StaleReportListsWhatIsNotKeptAndTheFolderOfEarlierVersions) {
    // These are sizes of whole instance folders, manifest and extra files included, since that is
    // what a removal frees.
    const std::uint64_t zeta = size_of("instances/Zeta"), alpha = size_of("instances/alpha"),
                        broken = size_of("instances/broken"), linked = size_of("instances/linked");
    // The folder in place of options.json adds nothing: 10 bytes in main, 5 in extra.bin and the
    // manifest.
    EXPECT_EQ(alpha, 10u + 5u + testing::minimal_index("alpha").size());
    struct Case {
        std::vector<std::string> keep;
        std::string want;
    };
    // Names to keep are compared with their case, so "zeta" does not protect "Zeta". The final 2
    // is g.jar; authlib is listed although it is empty, and cache/webview2 is left out because it
    // does not exist. With nothing to keep, all four instances are listed, while notes.txt is not.
    const Case cases[] = {
        {{"alpha", "linked", "zeta"},
         fmt::format(R"({{"instances":[{{"clientId":"Zeta","sizeBytes":{}}},{{"clientId":"broken","sizeBytes":{}}}],)"
                     R"("extraDirs":["guard","authlib"],"totalBytes":{}}})",
                     zeta, broken, zeta + broken + 2)},
        {{},
         fmt::format(R"({{"instances":[{{"clientId":"Zeta","sizeBytes":{}}},{{"clientId":"alpha","sizeBytes":{}}},)"
                     R"({{"clientId":"broken","sizeBytes":{}}},{{"clientId":"linked","sizeBytes":{}}}],)"
                     R"("extraDirs":["guard","authlib"],"totalBytes":{}}})",
                     zeta, alpha, broken, linked, zeta + alpha + broken + linked + 2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialize_stale_report(build_stale_report(data_root(data), c.keep).value()), c.want);
}

TEST(InstancesEmpty, NoInstancesFolderStillReportsExtraFolders) {
    TempDir data;
    // A plain file under the name of an extra folder is neither listed nor counted, which leaves
    // the 4 bytes of setup.exe as the total.
    write_file(data / "guard", "a file named guard is not a folder");
    write_file(data / "cache/webview2/setup.exe", "1234");
    // A missing instances folder gives an empty list and no error.
    EXPECT_EQ(json::write_compact(instances_json(list_instances(data_root(data)).value())), "[]");
    EXPECT_EQ(serialize_stale_report(build_stale_report(data_root(data), {}).value()),
              R"({"instances":[],"extraDirs":["cache/webview2"],"totalBytes":4})");
}

TEST_F(Instances, CleanupRemovesExactlyTheReportAndNothingBehindLinks) {
    const std::vector<std::string> keep{"alpha"};
    // The report is taken before the clean-up, because afterwards there is nothing left to
    // measure.
    const auto expected = serialize_stale_report(build_stale_report(data_root(data), keep).value());
    auto removed = cleanup_stale_files(data_root(data), keep);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(serialize_stale_report(*removed), expected);
    for (const char* gone : {"instances/Zeta", "instances/broken", "instances/linked", "guard", "authlib"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(data / gone))) << gone;
    EXPECT_TRUE(fs::exists(data / "instances/alpha/main/ten.bin"));
    EXPECT_TRUE(fs::exists(data / "instances/notes.txt"));
    EXPECT_EQ(orvalis::testing::read_file_text(outside / "big.bin").size(), 1000u) << "the link target stays";
    EXPECT_TRUE(fs::exists(elsewhere / "main/six.bin")) << "a linked instance goes as a link";
}

TEST_F(Instances, ABadStaleNameStopsTheCleanupInItsPlace) {
    // The name sorts after "alpha" and before "broken", which puts the refusal in the middle of
    // the run.
    write_file(data / "instances/bad name/manifest.json", "{}");
    auto removed = cleanup_stale_files(data_root(data), {});
    ASSERT_FALSE(removed);
    EXPECT_EQ(core::error_text(removed.error()), R"(недопустимый id клиента: "bad name" (разрешены A-Za-z0-9_-))");
    // Names are checked as their turn comes, not all beforehand, and what was removed earlier is
    // not brought back.
    EXPECT_FALSE(fs::exists(data / "instances/Zeta")) << "sorted before it: removed";
    EXPECT_TRUE(fs::exists(data / "instances/broken")) << "sorted after it: kept";
    // Extra folders come after the instances, so a run that stops among the instances never gets
    // to them.
    EXPECT_TRUE(fs::exists(data / "guard"));
}

TEST_F(Instances, AnExtraFolderThatCannotBeRemovedNamesItself) {
    // Root removes read-only folders: the clean-up runs as an unprivileged user.
    const std::string failed =
        orvalis::testing::as_unprivileged_user({data.path(), outside.path(), elsewhere.path()}, [&]() -> std::string {
            // Removing a file needs write permission on its folder. Reading and entering stay
            // allowed, so guard can be listed and the failure comes at the removal of g.jar.
            fs::permissions(data / "guard", fs::perms::owner_read | fs::perms::owner_exec);
            auto removed = cleanup_stale_files(data_root(data), {});
            // Permissions are restored before any check can return, or the temporary folder could
            // not be cleared away.
            fs::permissions(data / "guard", fs::perms::owner_all);
            if (removed) return "removed";
            if (core::error_text(removed.error()) != "не удалось удалить guard: нет прав доступа")
                return core::error_text(removed.error());
            // The instances are removed first, so alpha has to be gone although the run failed
            // later at guard.
            if (fs::exists(data / "instances/alpha")) return "instances/alpha stayed";
            return {};
        });
    EXPECT_EQ(failed, "");
}

// Both commands remove an instance through the rooted layer, and its file
// failure reaches the page as one CoreError kind: the same refusal reads the
// same from either.
TEST_F(Instances, AnInstanceThatCannotBeRemovedReadsTheSameFromDeleteAndCleanup) {
    // The steps report by text: an empty one means success, and anything else says which command
    // differed. The comparison takes place outside, in the test itself.
    const std::string failed =
        orvalis::testing::as_unprivileged_user({data.path(), outside.path(), elsewhere.path()}, [&]() -> std::string {
            const CommandContext ctx{std::make_shared<AppState>(AppStateInit{.data_dir = data.path()})};
            // The locked folder lies one level below the instance, yet the expected message names
            // the instance and not the file that resisted.
            fs::permissions(data / "instances/alpha/main", fs::perms::owner_read | fs::perms::owner_exec);
            auto deleted = test::run_command(ctx, "delete_instance", json::Map{{"clientId", "alpha"}});
            // This runs after the failed deletion and needs alpha still in place. Zeta sorts first
            // and is removed, then the run stops at alpha with the same refusal.
            auto cleaned = test::run_command(ctx, "cleanup_stale_files", json::parse(R"({"keep":[]})").value());
            fs::permissions(data / "instances/alpha/main", fs::perms::owner_all);
            // Both results must be failures before their error texts may be read.
            if (deleted || cleaned) return "removed";
            const std::string expected = "не удалось удалить instances/alpha: нет прав доступа";
            if (deleted.error() != expected) return "delete_instance: " + deleted.error();
            if (cleaned.error() != expected) return "cleanup_stale_files: " + cleaned.error();
            return {};
        });
    EXPECT_EQ(failed, "");
}

TEST(DeleteInstance, RefusedIdsCreateNothingAndAMissingFolderIsNamed) {
    TempDir data;
    const CommandContext ctx{std::make_shared<AppState>(AppStateInit{.data_dir = data.path()})};
    // Errors come back without a prefix here, so the expected texts below are the whole message.
    auto call = [&](const json::Value& args) {
        auto r = test::run_command(ctx, "delete_instance", args);
        return r ? json::write_compact(*r) : r.error();
    };
    struct Case {
        std::string id;
        std::string quoted;
    };
    // A slash, an empty id, one character too many, a dot, and characters that need escaping. The
    // message shows the id as a JSON text, so a quote, a backslash and a tab appear as escapes and
    // cannot blur where the id ends.
    const Case cases[] = {{"a/b", R"("a/b")"},
                          {"", R"("")"},
                          {std::string(65, 'x'), "\"" + std::string(65, 'x') + "\""},
                          {"a.b", R"("a.b")"},
                          {"q\"\\\t", R"("q\"\\\t")"}};
    for (const auto& c : cases) {
        json::Map args;
        args.set("clientId", c.id);
        EXPECT_EQ(call(args), fmt::format("недопустимый id клиента: {} (разрешены A-Za-z0-9_-)", c.quoted));
    }
    // A refused id must not even create the instances folder.
    EXPECT_FALSE(fs::exists(data / "instances"));
    // 64 characters is the longest id accepted: it passes the check that 65 failed and gets as far
    // as the missing folder.
    const std::string id64(64, 'k');
    EXPECT_EQ(call(json::Map{{"clientId", id64}}), "нет инстанса " + id64);
    write_file(data / "instances/alpha/main/a.bin", "a");
    EXPECT_EQ(call(json::Map{{"clientId", "alpha"}}), "null");
    EXPECT_FALSE(fs::exists(data / "instances/alpha"));
    // A plain file with a valid name is reported as no instance, just like a missing folder.
    write_file(data / "instances/file", "x");
    EXPECT_EQ(call(json::Map{{"clientId", "file"}}), "нет инстанса file");
}

TEST(CatalogueCommands, KeepIsAListOfTexts) {
    TempDir data;
    const CommandContext ctx{std::make_shared<AppState>(AppStateInit{.data_dir = data.path()})};
    // An empty data folder gives a complete report with empty lists and a zero total, not an
    // error.
    auto ok = test::run_command(ctx, "get_stale_files", json::parse(R"({"keep":["a"]})").value());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(json::write_compact(*ok), R"({"instances":[],"extraDirs":[],"totalBytes":0})");
    // The list is missing, is a bare text, or holds a number. A missing list must not pass for an
    // empty one, since an empty list keeps nothing and would remove all instances.
    for (const char* args : {R"({})", R"({"keep":"a"})", R"({"keep":[1]})"}) {
        auto r = test::run_command(ctx, "cleanup_stale_files", json::parse(args).value());
        ASSERT_FALSE(r) << args;
        // The error has to name the argument; its other wording is left open.
        EXPECT_TRUE(r.error().find("keep") != std::string::npos) << r.error();
    }
}

}  // namespace
}  // namespace orvalis::app
