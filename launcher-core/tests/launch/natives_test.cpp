/*
 * Runs extract_natives against real files in a temporary data folder and checks what lands in the
 * natives folder, or the exact text of the error. A test writes zip archives with jar(), describes
 * them with native_lib(), and passes them to run(), which opens the data and game folders as roots
 * and calls the extractor. The result is read back through tree() and file contents. Runs within
 * one test share the same disk state, so what an earlier run left behind is often part of the next
 * check.
 */
#include "launch/natives.hpp"

#include "fsutil/root.hpp"

#include "errors/os_error.hpp"
#include "testing/archive_writer.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::ArchiveFormat;
using orvalis::testing::ArchiveItem;
using orvalis::testing::build_archive;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

Library native_lib(std::string path, std::vector<std::string> exclude = {}, std::vector<Rule> rules = {}) {
    Library l;
    // Must precede the move on the next line, which leaves `path` unspecified.
    l.name = path;
    l.path = std::move(path);
    l.natives = Natives{"natives-linux", std::move(exclude)};
    l.rules = std::move(rules);
    return l;
}

// A lone Allow rule also shuts out every other system: a library with only_on("windows") is
// skipped on Linux.
Rule only_on(std::string os) { return Rule{RuleAction::Allow, OsRule{std::move(os), std::nullopt}}; }

// Names of everything below `dir`, relative, folders with a trailing '/'.
std::set<std::string> tree(const fs::path& dir) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), dir).string();
        // is_directory() follows links, so without the second test a link to a folder would be
        // listed as a folder. The iterator itself does not descend into such links.
        if (it->is_directory() && !it->is_symlink()) rel += '/';
        out.insert(rel);
    }
    return out;
}

// From here on this name hides the Natives type that native_lib() fills in, so that helper has to
// stay above the fixture.
class Natives : public ::testing::Test {
protected:
    void jar(std::string_view rel, const std::vector<ArchiveItem>& items) {
        write_file(data / rel, build_archive(ArchiveFormat::Zip, items));
    }
    std::expected<void, NativesError> run(std::vector<Library> libs, const PlatformId& platform = linux_x64()) {
        VersionBlock v;
        v.libraries = std::move(libs);
        std::error_code ec;
        // Only the parent is made; the natives folder itself is left to the extractor. The error
        // code is not checked because a later step reports the failure, as the ENOTDIR case
        // expects.
        fs::create_directories(natives().parent_path(), ec);
        auto root = Root::open(data.path());
        if (!root) return std::unexpected(NativesError::io(root.error()));
        // The game folder opened the way the launch opens it.
        auto game = Root::open(natives().parent_path());
        if (!game) return std::unexpected(NativesError::io(game.error()));
        return extract_natives(*root, v, platform, *game);
    }
    // The extractor is handed only the parent, so the last component here must match the folder
    // name it uses itself.
    fs::path natives() const { return data / "instances/a/main/natives"; }

    // GoogleTest builds a new fixture for each test, so each one starts with an empty data folder.
    TempDir data;
};

TEST_F(Natives, FlattensFilesAndLeavesFoldersManifestAndOldFilesBehind) {
    jar("libraries/n.jar", {ArchiveItem::folder("linux/"), ArchiveItem::folder("linux/x64/"),
                            ArchiveItem::file("linux/x64/libgame.so", "ELF-game"),
                            ArchiveItem::file("META-INF/MANIFEST.MF", "Manifest-Version: 1.0"),
                            ArchiveItem::file("META-INF/sub/sig.SF", "sig")});
    write_file(natives() / "old.so", "stale");
    write_file(natives() / "deep/older.so", "stale");
    ASSERT_TRUE(run({native_lib("libraries/n.jar")}));
    // Comparing the whole set also shows that no empty "linux/" or "deep/" remains. META-INF is
    // dropped although this library's exclude list is empty.
    EXPECT_EQ(tree(natives()), (std::set<std::string>{"libgame.so"}));
    EXPECT_EQ(read_file_text(natives() / "libgame.so"), "ELF-game");
}

TEST_F(Natives, ExtractExcludeMatchesWholeComponentsOnly) {
    jar("libraries/n.jar", {ArchiveItem::file("skip/a.so", "a"), ArchiveItem::file("skip/b/c.so", "c"),
                            ArchiveItem::file("one.txt", "1"), ArchiveItem::file("one.txt/inner.so", "i"),
                            ArchiveItem::file("one.txtx/kept.so", "k"), ArchiveItem::file("skipped.so", "s"),
                            ArchiveItem::file("keep\\win.dll", "w"), ArchiveItem::file("skip\\bs.so", "x")});
    // "skip/" drops skip/a.so and skip/b/c.so but not skipped.so; "one.txt" drops the file and
    // one.txt/inner.so but not one.txtx/kept.so. A backslash separates components too, so
    // skip\bs.so is excluded and keep\win.dll lands as win.dll.
    ASSERT_TRUE(run({native_lib("libraries/n.jar", {"skip/", "one.txt"})}));
    EXPECT_EQ(tree(natives()), (std::set<std::string>{"kept.so", "skipped.so", "win.dll"}));
}

TEST_F(Natives, LaterEntriesAndLaterLibrariesReplaceEarlierFiles) {
    jar("libraries/first.jar", {ArchiveItem::file("x/lib.so", "first-a"), ArchiveItem::file("y/lib.so", "first-b"),
                                ArchiveItem::file("only-first.so", "f")});
    jar("libraries/second.jar", {ArchiveItem::file("lib.so", "second")});
    // Flattening gives x/lib.so, y/lib.so and the second jar's lib.so one target, and the last
    // library wins. only-first.so survives because the folder is cleared once per run, not once
    // per library.
    ASSERT_TRUE(run({native_lib("libraries/first.jar"), native_lib("libraries/second.jar")}));
    EXPECT_EQ(read_file_text(natives() / "lib.so"), "second");
    EXPECT_EQ(read_file_text(natives() / "only-first.so"), "f");
}

TEST_F(Natives, UnsafeEntryNamesAreRefusedBeforeAnythingLandsOutside) {
    struct Case {
        std::string entry;
        std::string shown;  // as stored, also where the ZIP reader hands '\' over as '/'
    };
    for (const Case& c :
         {Case{"../evil.so", "../evil.so"}, Case{"..\\evil.so", "..\\evil.so"},
          Case{"..\\..\\Temp\\evil.txt", "..\\..\\Temp\\evil.txt"}, Case{"a/../../evil.so", "a/../../evil.so"},
          Case{"/evil.so", "/evil.so"}, Case{"\\evil.so", "\\evil.so"}, Case{"C:/evil.so", "C:/evil.so"},
          Case{"C:evil.so", "C:evil.so"}}) {
        SCOPED_TRACE(c.entry);
        // Otherwise fine.so from the previous case could satisfy the last check of this one.
        fs::remove_all(data.path() / "instances");
        jar("libraries/bad.jar", {ArchiveItem::file("fine.so", "ok"), ArchiveItem::file(c.entry, "evil")});
        auto r = run({native_lib("libraries/bad.jar")});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "архив natives повреждён: небезопасный путь в libraries/bad.jar: " + c.shown);
        // Both "../evil.so" and "a/../../evil.so" lead here: the latter goes into a, back out,
        // then one level above natives.
        EXPECT_FALSE(fs::exists(data / "instances/a/main/evil.so"));
        EXPECT_FALSE(fs::exists(data / "evil.so"));
        // Flattening does not rescue a bad path: keeping just its last component would have put
        // the file here.
        EXPECT_FALSE(fs::exists(natives() / "evil.so"));
        // What came before the bad entry stays.
        EXPECT_EQ(read_file_text(natives() / "fine.so"), "ok");
    }
}

TEST_F(Natives, DotDotThatStaysInsideIsAcceptedUnderItsFileName) {
    // The first path goes one level down and back, never above the start, so it is accepted. The
    // second has no file name left and is skipped without an error.
    jar("libraries/n.jar", {ArchiveItem::file("dir/../inside.so", "in"), ArchiveItem::file("dir/..", "no name")});
    ASSERT_TRUE(run({native_lib("libraries/n.jar")}));
    EXPECT_EQ(tree(natives()), (std::set<std::string>{"inside.so"}));
}

TEST_F(Natives, LibrariesForAnotherPlatformAreNotOpened) {
    // The Windows jar does not exist: it must not be touched on Linux.
    jar("libraries/linux.jar", {ArchiveItem::file("liblin.so", "l")});
    ASSERT_TRUE(run({native_lib("libraries/windows.jar", {}, {only_on("windows")}),
                     native_lib("libraries/linux.jar", {}, {only_on("linux")})}));
    EXPECT_EQ(tree(natives()), (std::set<std::string>{"liblin.so"}));
    // With the Windows descriptor the Windows jar is opened, and it is missing.
    auto r = run({native_lib("libraries/windows.jar", {}, {only_on("windows")})}, windows_x64());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "io: " + os_error_text(ENOENT));
}

TEST_F(Natives, BrokenJarsAndFolderFailures) {
    write_file(data / "libraries/text.jar", "this is not a zip archive at all");
    auto r = run({native_lib("libraries/text.jar")});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text(), ::testing::StartsWith("архив natives повреждён: "));
    // Some detail must follow the prefix, but its wording is not pinned.
    EXPECT_GT(r.error().text().size(), std::string("архив natives повреждён: ").size());

    auto missing = run({native_lib("libraries/none.jar")});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "io: " + os_error_text(ENOENT));

    // The natives folder's parent is a file: the folder cannot be made.
    fs::remove_all(data / "instances");
    // Earlier runs made main a folder, so the tree had to be removed before a file could take that
    // name.
    write_file(data / "instances/a/main", "a file");
    auto blocked = run({});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(), "io: " + os_error_text(ENOTDIR));
}

TEST_F(Natives, ALinkAtTheNativesFolderIsRemovedAsALink) {
    TempDir elsewhere;
    write_file(elsewhere / "precious.dll", "keep me");
    fs::create_directories(natives().parent_path());
    fs::create_directory_symlink(elsewhere.path(), natives());
    jar("libraries/n.jar", {ArchiveItem::file("lib.so", "x")});
    ASSERT_TRUE(run({native_lib("libraries/n.jar")}));
    EXPECT_FALSE(fs::is_symlink(natives()));
    EXPECT_EQ(tree(natives()), (std::set<std::string>{"lib.so"}));
    EXPECT_EQ(read_file_text(elsewhere / "precious.dll"), "keep me");
    // Had the link been followed, clearing would have deleted precious.dll and the new library
    // would have landed here.
    EXPECT_FALSE(fs::exists(elsewhere / "lib.so"));

    // A link inside the old folder is removed without following it, and a
    // dangling link in the folder's place is replaced too.
    fs::create_directory_symlink(elsewhere.path(), natives() / "inner");
    // Even with no libraries, a run clears the old folder and leaves an empty one.
    ASSERT_TRUE(run({}));
    EXPECT_EQ(read_file_text(elsewhere / "precious.dll"), "keep me");
    fs::remove_all(natives());
    // A check that follows links reports nothing at this name, yet creating a folder over it would
    // fail, so the link itself has to be noticed.
    fs::create_symlink(data / "nowhere", natives());
    ASSERT_TRUE(run({}));
    // symlink_status does not follow links, so a link to a folder would not pass.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(natives())));
}

// A jar is read only where its listed path leads below the data folder: a
// link at the jar, a link on the way to it, or a path that climbs out are
// never read, whatever stands at their end.
TEST_F(Natives, AJarIsNeverReadThroughALinkOrFromOutsideTheDataFolder) {
    TempDir elsewhere;
    // A well-formed archive, so a refusal comes from the path and not from broken contents.
    write_file(elsewhere / "libs/outside.jar", build_archive(ArchiveFormat::Zip, {ArchiveItem::file("evil.so", "x")}));
    struct Case {
        const char* name;
        std::string path;
        std::function<void()> plant;
        std::string text;
    };
    // The two link cases expect the system's ELOOP; the climbing path is refused with a message
    // that names the path instead.
    const Case cases[] = {
        {"a link at the jar", "libraries/link.jar",
         [&] {
             fs::create_directories(data / "libraries");
             fs::create_symlink(elsewhere / "libs/outside.jar", data / "libraries/link.jar");
         },
         "io: " + os_error_text(ELOOP)},
        {"a link on the way", "libraries/far/outside.jar",
         [&] {
             fs::create_directories(data / "libraries");
             fs::create_directory_symlink(elsewhere / "libs", data / "libraries/far");
         },
         "io: " + os_error_text(ELOOP)},
        {"a path that climbs out", "../" + elsewhere.path().filename().string() + "/libs/outside.jar", [] {},
         "io: небезопасный путь: ../" + elsewhere.path().filename().string() + "/libs/outside.jar"},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Each plant() starts without a libraries folder and makes what it needs. remove_all
        // deletes a link but not its target, so outside.jar is still there for the next case.
        fs::remove_all(data / "libraries", ec);
        c.plant();
        auto r = run({native_lib(c.path)});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
        EXPECT_FALSE(fs::exists(natives() / "evil.so")) << c.name;
    }
}

// Pins the prefixes that the expected texts in the tests above are built from.
TEST(NativesErrorText, BothVariants) {
    EXPECT_EQ(NativesError::archive("bad").text(), "архив natives повреждён: bad");
    EXPECT_EQ(NativesError::io(OsError::from_errno(EACCES)).text(), "io: " + os_error_text(EACCES));
}

}  // namespace
}  // namespace orvalis::core
