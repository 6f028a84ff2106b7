// The swap of the executable, the update lock and the start-up clean-up, on
// real folders; the unpacking of real ZIP archives written here.

#include "update/install.hpp"

#include "crypto/hash.hpp"
#include "testing/temp_dir.hpp"
#include "testing/zip.hpp"
#include "update/download.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::read_file_text;
using orvalis::testing::write_file;

// The mark goes in front of the last extension. A name that only starts with a dot has no
// extension, so ".exe" gets it at the end, and "launcher." has an empty one, so the trailing dot
// stays last.
TEST(OldFileName, FollowsTheLastDot) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"launcher.exe", "launcher.old.exe"}, {"a.b.exe", "a.b.old.exe"},
        {"launcher", "launcher.old"},         {".exe", ".exe.old"},
        {"launcher.", "launcher.old."},       {"orvalis-cmd", "orvalis-cmd.old"},
    };
    for (const auto& [name, old] : cases) EXPECT_EQ(old_file_name(name), old) << name;
}

TEST(EntryNameRule, RefusesEveryWayOutOfTheFolder) {
    // What counts is the depth reached on the way: "a/../x" goes down one and up one and passes,
    // "a/../../x" ends one level above the start and does not. Both slashes separate, and a letter
    // with a colon is a drive while "1:" is not. The name with a zero byte needs its length of 3,
    // or the string would end at "a".
    const std::vector<std::pair<std::string, bool>> cases{
        {"/x", false},          {"\\x", false},       {"C:x", false},          {"c:\\x", false},
        {"../x", false},        {"a/../../x", false}, {"a\\..\\..\\x", false}, {std::string("a\0b", 3), false},
        {"..", false},          {"a/../x", true},     {"./x", true},           {"x", true},
        {"bin/launcher", true}, {"1:x", true},        {"a/./../b", true},      {"a\\b", true},
        {"...", true},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(is_safe_entry_name(name), safe) << name;
}

// Makes the expected lists independent of the temporary folder's name. The step is purely lexical,
// so links are not resolved.
std::vector<std::string> relative(const std::vector<fs::path>& files, const fs::path& base) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.lexically_relative(base).string());
    return out;
}

// The file in a/b/c lies three folders down and is listed; the one in a/b/c/e lies four down and
// is left out. Upper case sorts first in byte order, so B.txt comes before the folder a.
TEST(CollectFiles, ByteOrderPerFolderDownToThreeLevels) {
    orvalis::testing::TempDir dir;
    for (const auto* rel : {"b.txt", "a/z.txt", "a/b/c/d.txt", "a/b/c/e/too-deep.txt", "B.txt", "c.txt"})
        write_file(dir / rel, "x");
    std::vector<fs::path> files;
    collect_files(dir.path(), 0, files);
    EXPECT_EQ(relative(files, dir.path()),
              (std::vector<std::string>{"B.txt", "a/b/c/d.txt", "a/z.txt", "b.txt", "c.txt"}));
    // Results are appended, and a missing folder adds nothing and raises no error, so the five
    // files found before remain.
    collect_files(dir / "missing", 0, files);
    EXPECT_EQ(files.size(), 5u);
}

// A folder next to an executable, with an unpacked release.
class Install : public ::testing::Test {
protected:
    // Must stay declared before the two paths, whose initialisers use it.
    orvalis::testing::TempDir dir;
    fs::path exe = dir / "launcher.exe";
    fs::path unpack = dir / "app-0.3.2";

    void SetUp() override {
        write_file(exe, "old build");
        // A mode that a newly created file would hardly have by chance, so a test can tell that it
        // was carried over.
        ASSERT_EQ(::chmod(exe.c_str(), 0751), 0);
        write_file(unpack / std::string(kUnpackMarker), "");
    }
    // Hands the lock to the caller, whose variable then decides how long it is held.
    UpdateLock lock() {
        auto l = UpdateLock::acquire(dir.path());
        EXPECT_TRUE(l) << l.error().text();
        return std::move(*l);
    }
    // The lock lives for this one call and is destroyed on return. A lock file still present
    // afterwards was therefore committed by install_update. The optional binary is the expected
    // SHA-256 of the new executable in hex.
    std::expected<void, UpdateError> install(const PlatformId& platform,
                                             const std::optional<std::string>& binary = std::nullopt) {
        auto l = lock();
        return install_update(exe, unpack, platform, binary, l);
    }
    // Looks at the entry itself, so a link with no target still counts as existing.
    bool exists(std::string_view rel) const { return fs::exists(fs::symlink_status(dir / rel)); }
    // The state after a refusal that came before the swap: the lock was not committed, so its file
    // went with its holder.
    void expect_unchanged() const {
        EXPECT_EQ(read_file_text(exe), "old build");
        EXPECT_FALSE(exists("launcher.old.exe"));
        EXPECT_FALSE(exists(".update.lock"));
    }
};

TEST_F(Install, SwapsInTheNewBuildAndTidiesUp) {
    write_file(unpack / "bin/launcher.exe", "new build");
    write_file(unpack / "readme.txt", "r");
    // An old copy from an earlier update must not block this one: it gives way to the build being
    // replaced now.
    write_file(dir / "launcher.old.exe", "an earlier old copy");
    auto r = install(linux_x64());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read_file_text(exe), "new build");
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions, which come from the replaced
    // executable and not from the unpacked file.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(read_file_text(dir / "launcher.old.exe"), "old build");
    // On success the whole unpack folder goes, with readme.txt and the marker in it.
    EXPECT_FALSE(exists("app-0.3.2"));
    EXPECT_FALSE(exists(".update.lock"));
}

TEST_F(Install, TheNewFileGetsAtLeastOwnerReadAndExecute) {
    // The old mode lacks owner read and execute; adding 0500 to 0200 gives the expected 0700.
    // Copying the mode unchanged would leave a launcher that cannot start.
    ASSERT_EQ(::chmod(exe.c_str(), 0200), 0);
    write_file(unpack / "launcher.exe", "new build");
    ASSERT_TRUE(install(linux_x64()));
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Install, TheExactNameWinsOverTheExeExtension) {
    write_file(unpack / "sub/launcher.exe", "exact");
    // With two .exe files the extension alone finds no unique candidate, so the exact name has to
    // be tried first, even though it lies in a deeper folder.
    write_file(unpack / "setup.exe", "setup");
    ASSERT_TRUE(install(windows_x64()));
    EXPECT_EQ(read_file_text(exe), "exact");
}

TEST_F(Install, TheOnlyExeIsTakenWithTheWindowsDescriptorOnly) {
    // The extension is matched without regard to case, but the fallback belongs to the Windows
    // descriptor. The platform passed in decides this, not the system the test runs on.
    write_file(unpack / "Launcher-2.EXE", "renamed");
    auto on_linux = install(linux_x64());
    ASSERT_FALSE(on_linux);
    EXPECT_EQ(on_linux.error().text(), "архив обновления повреждён: в архиве обновления нет launcher.exe");
    expect_unchanged();
    // The refusal left the unpacked files in place, so the same folder can be installed on a
    // second try.
    ASSERT_TRUE(install(windows_x64()));
    EXPECT_EQ(read_file_text(exe), "renamed");
    EXPECT_EQ(read_file_text(dir / "launcher.old.exe"), "old build");
}

TEST_F(Install, RefusesWithoutAUniqueNewExecutable) {
    // Two candidates with no exact name, the exact name four folders down where collect_files does
    // not reach, and a folder with nothing but its marker.
    const std::vector<std::vector<std::string>> layouts{
        {"a.exe", "b.exe"},
        {"one/two/three/four/launcher.exe"},
        {},
    };
    for (const auto& layout : layouts) {
        // Start from an empty folder each time, or a file of the previous layout could count as a
        // candidate.
        fs::remove_all(unpack);
        write_file(unpack / std::string(kUnpackMarker), "");
        for (const auto& f : layout) write_file(unpack / f, "x");
        auto r = install(windows_x64());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "архив обновления повреждён: в архиве обновления нет launcher.exe");
        expect_unchanged();
    }
}

TEST_F(Install, TheBinaryHashMustMatchTheChosenFile) {
    write_file(unpack / "launcher.exe", "new build");
    const std::string good = sha256_hex("new build");
    std::string wrong = good;
    // Swaps the first digit for another hex digit, so that the value differs while length and
    // alphabet stay valid: a leading "3" becomes "a", a leading "a" becomes "b".
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    auto r = install(linux_x64(), wrong);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "архив обновления повреждён: хеш launcher.exe не совпал (ожидался " + wrong + ")");
    // The hash is compared before the swap begins, so a mismatch costs nothing and the same folder
    // installs below with the right hash.
    expect_unchanged();
    std::string upper = good;
    // The expected hash may be written in upper case. The cast is needed because toupper is
    // undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(install(linux_x64(), upper));
    EXPECT_EQ(read_file_text(exe), "new build");
}

TEST_F(Install, AFailedLinkKeepsTheLockAndTouchesNothingElse) {
    write_file(unpack / "launcher.exe", "new build");
    // A folder with something in it cannot be deleted like a stale file, so the old copy's name
    // stays taken and the link fails with EEXIST, which is 17 on Linux.
    write_file(dir / "launcher.old.exe/blocker", "a folder takes the old copy's name");
    auto r = install(linux_x64());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "io: File exists (os error 17)");
    EXPECT_EQ(read_file_text(exe), "old build");
    // The helper's lock is gone by now, so the file was committed. It holds the path of the unpack
    // folder, which lets the next start-up find and remove it.
    EXPECT_EQ(read_file_text(dir / ".update.lock"), unpack.string());
    EXPECT_TRUE(exists("app-0.3.2/launcher.exe"));
}

TEST_F(Install, AFailedRenameOfTheNewFileLeavesTheOldBuildInPlace) {
    // A new file on another file system cannot be renamed into the folder.
    std::error_code ec;
    // The process id keeps test runs at the same time out of each other's folders.
    const fs::path other = fs::path("/dev/shm") / ("orvalis-install-" + std::to_string(::getpid()));
    fs::create_directories(other / "app", ec);
    if (ec) GTEST_SKIP() << "no second file system at /dev/shm";
    write_file(other / "app/launcher.exe", "new build");
    // Taken directly and not through the install helper, because the unpack folder here is not the
    // fixture's.
    auto l = lock();
    auto r = install_update(exe, other / "app", linux_x64(), std::nullopt, l);
    // Removed before the checks: a failed ASSERT returns from the test at once and would leave the
    // folder behind.
    fs::remove_all(other, ec);
    ASSERT_FALSE(r);
    // EXDEV, 18 on Linux: a rename cannot move a file between file systems.
    EXPECT_EQ(r.error().text(), "io: Invalid cross-device link (os error 18)");
    EXPECT_EQ(read_file_text(exe), "old build");
    // The old build is back under its own name alone, with no second copy left beside it.
    EXPECT_FALSE(exists("launcher.old.exe"));
    // The variable l still holds the lock here, so this shows that the file was not removed early,
    // not that it was committed.
    EXPECT_TRUE(exists(".update.lock"));
}

TEST(UpdateLock, OneHolderAtATimeAcrossOpenFiles) {
    orvalis::testing::TempDir dir;
    auto first = UpdateLock::acquire(dir.path());
    ASSERT_TRUE(first);
    // Both attempts come from one process, so the lock has to belong to the open file. A lock
    // owned by the process would let the second one through.
    auto second = UpdateLock::acquire(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "обновление уже применяется");
    // A start-up clean-up leaves a held lock and everything else alone.
    write_file(dir / "launcher.old", "old");
    remove_update_leftovers(dir / "launcher");
    EXPECT_TRUE(fs::exists(dir / "launcher.old"));
    EXPECT_TRUE(fs::exists(dir / ".update.lock"));
    // Assigning an error destroys the UpdateLock inside the expected, and its destructor releases
    // the lock.
    first = std::unexpected(UpdateError(UpdateError::Busy{}));  // released
    auto third = UpdateLock::acquire(dir.path());
    ASSERT_TRUE(third) << third.error().text();
    ASSERT_TRUE(third->record("/some/where"));
    // The file holds the bare path, with no line end after it.
    EXPECT_EQ(orvalis::testing::read_file_text(dir / ".update.lock"), "/some/where");
}

TEST(UpdateLock, ItsFileOutlivesTheHolderOnlyWhenCommitted) {
    struct Case {
        const char* name;
        bool record;
        bool commit;
        bool file_stays;
    };
    // The file stays in the last case alone: recording a path without a commit does not keep it.
    const Case cases[] = {
        {"released as taken", false, false, false},
        {"recorded, not committed", true, false, false},
        {"recorded and committed", true, true, true},
    };
    for (const auto& c : cases) {
        orvalis::testing::TempDir dir;
        {
            // The inner scope ends the lock's life before the file is looked at below.
            auto taken = UpdateLock::acquire(dir.path());
            ASSERT_TRUE(taken) << c.name;
            // The holder that is moved from gives up nothing: the file goes
            // (or stays) with the one that holds the lock last.
            UpdateLock lock = std::move(*taken);
            // Destroys the moved-from holder while the other one lives. If its destructor still
            // released or deleted anything, the next two checks would fail.
            taken = std::unexpected(UpdateError(UpdateError::Busy{}));
            ASSERT_TRUE(fs::exists(dir / ".update.lock")) << c.name;
            EXPECT_FALSE(UpdateLock::acquire(dir.path())) << c.name;
            if (c.record) {
                ASSERT_TRUE(lock.record("/unpacked/app-1.2.3")) << c.name;
            }
            if (c.commit) lock.commit();
        }
        // The scope has closed, so the destructor has already decided about the file.
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / ".update.lock")), c.file_stays) << c.name;
        if (c.file_stays) {
            EXPECT_EQ(orvalis::testing::read_file_text(dir / ".update.lock"), "/unpacked/app-1.2.3");
        }
        // Released either way: the next install may start.
        EXPECT_TRUE(UpdateLock::acquire(dir.path())) << c.name;
    }
}

// A link at the lock's name is no lock: the apply and the start-up clean-up
// replace it by a real file instead of failing on it for good, and its
// target is never written.
TEST(UpdateLock, ALinkAtItsNameIsReplacedNotFollowed) {
    orvalis::testing::TempDir dir, outside;
    write_file(outside / "victim", "kept");
    // The target exists and can be written, so an open that followed the link would succeed and
    // record would overwrite "kept".
    fs::create_symlink(outside / "victim", dir / ".update.lock");
    auto taken = UpdateLock::acquire(dir.path());
    ASSERT_TRUE(taken) << taken.error().text();
    ASSERT_TRUE(taken->record("/x"));
    EXPECT_FALSE(fs::is_symlink(dir / ".update.lock"));
    // Releasing the uncommitted lock deletes its file and frees the name for the second link.
    taken = std::unexpected(UpdateError(UpdateError::Busy{}));
    fs::create_symlink(outside / "victim", dir / ".update.lock");
    remove_update_leftovers(dir / "launcher");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".update.lock")));
    // Neither acquire, record nor the clean-up wrote through the link or deleted what it points
    // to.
    EXPECT_EQ(read_file_text(outside / "victim"), "kept");
}

// The unpack folder that the lock of an install cut short names goes at the
// next start-up whatever its state: empty (its marker already removed), or
// holding files without the marker. Another folder of that shape stays.
TEST(UpdateLeftovers, TheUnpackFolderTheLockNamesGoesWhateverItsState) {
    for (const bool empty : {true, false}) {
        orvalis::testing::TempDir dir;
        fs::create_directories(dir / "app-0.3.2");
        // Neither state has the marker, so the path in the lock file is the one thing that leads
        // to this folder's removal.
        if (!empty) write_file(dir / "app-0.3.2/launcher", "new build");
        fs::create_directories(dir / "app-0.3.1");
        write_file(dir / "app-0.3.1/notes.txt", "not the updater's");
        // Written as a plain file that nobody holds locked, as a process that has ended leaves it.
        // The clean-up can then take the lock and act on the path.
        write_file(dir / ".update.lock", (dir / "app-0.3.2").string());
        remove_update_leftovers(dir / "launcher");
        EXPECT_FALSE(fs::exists(dir / "app-0.3.2")) << empty;
        EXPECT_TRUE(fs::exists(dir / "app-0.3.1/notes.txt")) << empty;
        EXPECT_FALSE(fs::exists(dir / ".update.lock")) << empty;
    }
}

TEST(UpdateLeftovers, RemovesOnlyWhatTheUpdaterMade) {
    orvalis::testing::TempDir dir, outside;
    const fs::path exe = dir / "launcher.exe";
    write_file(exe, "running");
    write_file(dir / "launcher.old.exe", "old");
    // This path names nothing in the folder, so the removals below rest on names and markers.
    write_file(dir / ".update.lock", "/x");
    // The second name has no version in it: the "app-" prefix and the marker are enough.
    for (const auto* marked : {"app-0.3.2", "app-data"}) {
        write_file(dir / marked / std::string(kUnpackMarker), "");
        write_file(dir / marked / "f/g.txt", "g");
    }
    write_file(dir / "app-9.9.9/user.txt", "unmarked");
    // The link below leads to a marked folder. Following it would make the folder look like the
    // updater's own and empty it.
    write_file(outside / "target" / std::string(kUnpackMarker), "");
    write_file(outside / "target/keep.txt", "k");
    fs::create_directory_symlink(outside / "target", dir / "app-link");
    write_file(dir / "app-notes.txt", "file");
    // A single ".part" is kept, a doubled one is removed when the name also starts with "app-".
    write_file(dir / "app-0.3.2.zip.part", "archive");
    write_file(dir / "app-0.3.2.zip.part.part", "a download cut short");
    write_file(dir / "app-0.3.3.zip.part.part", "another");
    write_file(dir / "own.zip.part.part", "not the updater's name");
    // The doubled ending counts for regular files: this folder and the link below it carry it too
    // and stay.
    write_file(dir / "app-dir.zip.part.part/inside.txt", "a folder of that name");
    fs::create_symlink(outside / "target/keep.txt", dir / "app-link.zip.part.part");
    fs::create_directories(dir / "app-0.3.1");  // emptied by a clean-up cut short: not marked
    // Marked, but without the exact prefix: "apps" lacks the hyphen and "App-1" differs in case.
    write_file(dir / "apps" / std::string(kUnpackMarker), "");
    write_file(dir / "App-1" / std::string(kUnpackMarker), "");

    remove_update_leftovers(exe);

    EXPECT_EQ(read_file_text(exe), "running");
    for (const auto* gone : {"launcher.old.exe", ".update.lock", "app-0.3.2", "app-data", "app-0.3.2.zip.part.part",
                             "app-0.3.3.zip.part.part"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / gone))) << gone;
    // The links are checked as entries, so "app-link" has to survive as a link and not just its
    // target.
    for (const auto* kept :
         {"app-9.9.9/user.txt", "app-link", "app-notes.txt", "app-0.3.2.zip.part", "apps", "App-1", "own.zip.part.part",
          "app-dir.zip.part.part/inside.txt", "app-link.zip.part.part", "app-0.3.1"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
    EXPECT_EQ(read_file_text(outside / "target/keep.txt"), "k");
}

// A bare name (or nothing) names no folder: the clean-up must not take the
// working folder for the executable's and sweep it.
TEST(UpdateLeftovers, AnExecutableWithoutAFolderIsLeftAlone) {
    orvalis::testing::TempDir dir;
    write_file(dir / "launcher.old", "old");
    write_file(dir / ".update.lock", "/x");
    write_file(dir / "app-0.3.2" / std::string(kUnpackMarker), "");
    write_file(dir / "app-0.3.2.zip.part.part", "a download cut short");
    // The working folder belongs to the whole process. It is put back before the checks, so that a
    // failure cannot leave later tests in a folder that is being deleted.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // A bare name has an empty parent path, which file calls would resolve to the working folder.
    remove_update_leftovers("launcher");
    remove_update_leftovers("");
    fs::current_path(before);
    for (const auto* kept : {"launcher.old", ".update.lock", "app-0.3.2", "app-0.3.2.zip.part.part"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
}

// Unpacking of real archives.
class Unpack : public ::testing::Test {
protected:
    orvalis::testing::TempDir dir;
    fs::path archive = dir / "app-1.zip.part";
    fs::path unpack = dir / "app-1";

    // Writes the archive anew at the same path on each call, so a loop may call it again whether
    // or not the last unpacking deleted it.
    std::expected<void, UpdateError> unpack_entries(const std::vector<orvalis::testing::ZipEntry>& entries) {
        orvalis::testing::write_zip(archive, entries);
        return unpack_update(archive, unpack);
    }
};

TEST_F(Unpack, WritesFilesAsPlainFilesAndDeletesTheArchive) {
    // Later entries win, so readme.txt ends as "R2", and "a/../x" lands directly in the unpack
    // folder. Folder entries are passed over without a check of their names, or "../x/" would make
    // the whole archive fail.
    auto r = unpack_entries({{"bin/", ""},
                             {"bin/launcher.exe", "L"},
                             {"readme.txt", "R"},
                             {"a/../x", "X"},
                             {"./y", "Y"},
                             {"../x/", ""},
                             {"empty/", ""},
                             {"readme.txt", "R2"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read_file_text(unpack / "bin/launcher.exe"), "L");
    EXPECT_EQ(read_file_text(unpack / "readme.txt"), "R2");
    EXPECT_EQ(read_file_text(unpack / "x"), "X");
    EXPECT_EQ(read_file_text(unpack / "y"), "Y");
    EXPECT_TRUE(fs::is_regular_file(unpack / std::string(kUnpackMarker)));
    // Folders appear just where a file needs them, so an entry for an empty one leaves no trace.
    EXPECT_FALSE(fs::exists(unpack / "empty"));
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(archive));
    struct stat st {};
    ASSERT_EQ(::stat((unpack / "bin/launcher.exe").c_str(), &st), 0);
    // No execute bit is set while unpacking; the executable gets its mode at the install step.
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(Unpack, OnlyDirectoryEntriesGiveAnEmptyMarkedFolder) {
    ASSERT_TRUE(unpack_entries({{"a/", ""}, {"a/b/", ""}}));
    std::vector<fs::path> files;
    collect_files(unpack, 0, files);
    // The marker is written even when the archive holds no files, so a later unpacking or clean-up
    // can recognise the folder.
    EXPECT_EQ(relative(files, unpack), (std::vector<std::string>{std::string(kUnpackMarker)}));
}

TEST_F(Unpack, AnEarlierMarkedFolderIsReplacedAndAnEmptyOneTakenOver) {
    orvalis::testing::TempDir outside;
    write_file(outside / "keep.txt", "k");
    const std::vector<std::pair<std::string, std::function<void()>>> earlier{
        {"none", [] {}},
        {"marked_with_stale_files",
         [&] {
             write_file(unpack / std::string(kUnpackMarker), "");
             write_file(unpack / "stale.txt", "s");
             write_file(unpack / "sub/deeper/stale.txt", "s");
             // Removing the stale folder must delete this link and not walk through it into the
             // outside folder.
             fs::create_directory_symlink(outside.path(), unpack / "sub/out");
         }},
        // What a removal cut short between the marker and the folder leaves.
        {"empty", [&] { fs::create_directories(unpack); }},
    };
    for (const auto& [name, make] : earlier) {
        SCOPED_TRACE(name);
        std::error_code ec;
        // Clears the previous case's result, or "none" and "empty" would not start from the state
        // they name.
        fs::remove_all(unpack, ec);
        make();
        auto r = unpack_entries({{"new.txt", "n"}});
        ASSERT_TRUE(r) << r.error().text();
        std::vector<fs::path> files;
        collect_files(unpack, 0, files);
        EXPECT_EQ(relative(files, unpack), (std::vector<std::string>{std::string(kUnpackMarker), "new.txt"}));
        // Checked on its own because collect_files lists files, and folders left empty would go
        // unnoticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(unpack / "sub")));
    }
    EXPECT_EQ(read_file_text(outside / "keep.txt"), "k");
}

TEST_F(Unpack, NeverRemovesWhatItDidNotMake) {
    orvalis::testing::TempDir outside;
    write_file(outside / "keep.txt", "k");
    // The marker sits behind the link, so the third occupant is refused for being a link although
    // the folder it leads to is marked.
    write_file(outside / std::string(kUnpackMarker), "");
    const std::vector<std::function<void()>> occupants{
        [&] { write_file(unpack, "a file"); },
        [&] { write_file(unpack / "user.txt", "unmarked folder"); },
        [&] { fs::create_directory_symlink(outside.path(), unpack); },
    };
    for (const auto& occupy : occupants) {
        std::error_code ec;
        // For the last occupant this deletes the link itself, so the outside folder is not touched
        // by the reset.
        fs::remove_all(unpack, ec);
        occupy();
        auto r = unpack_entries({{"x", "x"}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "io: File exists (os error 17)");
        EXPECT_TRUE(fs::exists(fs::symlink_status(unpack)));
        // After a refusal the archive is kept; it is deleted when unpacking succeeds.
        EXPECT_TRUE(fs::exists(archive));
    }
    EXPECT_EQ(read_file_text(outside / "keep.txt"), "k");
}

TEST_F(Unpack, UnsafeNamesAreRefusedAndNothingLandsOutside) {
    // Each name climbs out by another route: a root, a drive, or more steps up than down. In the
    // last one, "ok" goes down one level and the two ".." go up two.
    for (const std::string name : {"/x", "\\x", "C:x", "../x", "a/../../x", "a\\..\\..\\x", "ok\\..\\..\\x"}) {
        SCOPED_TRACE(name);
        // After a deflated file and a directory entry, each with its data descriptor.
        auto r = unpack_entries({{"first.txt", std::string(100000, '1')}, {"dir/", ""}, {name, "evil"}});
        ASSERT_FALSE(r);
        // The name as stored, although the ZIP reader hands "\\" over as "/".
        EXPECT_EQ(r.error().text(), "архив обновления повреждён: небезопасный путь: " + name);
        // Names are checked as their turn comes, so the entry before the bad one is already on
        // disk. The next round finds this marked folder and replaces it.
        EXPECT_EQ(read_file_text(unpack / "first.txt"), std::string(100000, '1'));
        // Where "../x" would have landed, one level above the unpack folder.
        EXPECT_FALSE(fs::exists(dir / "x"));
        EXPECT_TRUE(fs::exists(archive));
    }
}

TEST_F(Unpack, BadArchivesAreArchiveFaults) {
    write_file(archive, "this is not a zip archive at all");
    auto r = unpack_update(archive, unpack);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("архив обновления повреждён: ")) << r.error().text();

    // The listing can be read without the passphrase but the contents cannot. This is reported as
    // a damaged archive, and no file is left under the entry's name.
    orvalis::testing::write_zip(archive, {{"secret.txt", "hidden"}}, {.passphrase = "pw"});
    r = unpack_update(archive, unpack);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("архив обновления повреждён: ")) << r.error().text();
    EXPECT_FALSE(fs::exists(unpack / "secret.txt"));

    auto missing = unpack_update(dir / "none.zip", unpack);
    ASSERT_FALSE(missing);
    // An archive that cannot be opened is an io error with its system code, kept apart from faults
    // in the archive's contents.
    EXPECT_EQ(missing.error().text(), "io: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvalis::core
