// The rooted layer on real folders with planted links: no call ever leaves
// its root or passes through a link, and the atomic writer leaves nothing
// behind.

#include "fsutil/root.hpp"

#include "fsutil/document.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;

// For texts the check accepts: the result is dereferenced without a look, which is undefined for a
// refused path.
RelPath rel(std::string_view text) { return *checked_relative_path(text); }

// Everything below `dir` as "path=kind:content" lines, links by their text.
std::string snapshot(const fs::path& dir) {
    std::vector<std::string> lines;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty snapshot instead of an
    // exception. By default the iterator does not descend into linked folders, so what lies behind
    // a link stays out of the listing.
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
        const auto& p = it->path();
        std::string line = fs::relative(p, dir).string() + "=";
        // The link test comes first and uses symlink_status, which looks at the entry itself. A
        // link that fell through to the last branch would be read as the file it points to.
        if (fs::is_symlink(fs::symlink_status(p))) line += "link:" + fs::read_symlink(p).string();
        else if (fs::is_directory(fs::symlink_status(p))) line += "dir";
        else line += "file:" + read_file_text(p);
        lines.push_back(line + "\n");
    }
    // Folders are listed in no fixed order, so sorting is what makes two snapshots comparable. A
    // slash sorts before an equals sign, so "d/x=..." comes ahead of "d=dir".
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}

// Plants every link for every run; the parameter picks the one under test by its name below root.
class RootLinks : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        fs::create_directories(tmp / "root/real");
        // Both outside and root/real get a secret.txt, so for the links leading to either one the
        // path link/secret.txt would really reach a file if the link were followed.
        write_file(tmp / "outside/secret.txt", "secret");
        write_file(tmp / "root/real/secret.txt", "inner");
        // Canonical, hence absolute. The /proc link below needs relative_path() of it, because
        // appending a path with a leading slash would throw away the /proc/self/root in front.
        const fs::path outside = fs::canonical(tmp / "outside");
        fs::create_directory_symlink(outside, tmp / "root/abs");
        // A relative link is read from the folder that holds it, so this is root/../outside, the
        // same folder that abs reaches by its full path.
        fs::create_directory_symlink("../outside", tmp / "root/rel");
        fs::create_directory_symlink("..", tmp / "root/dotdot");
        // Enters a real folder before climbing out: root/real, root, the temporary folder,
        // outside. A check of the first part alone would see nothing wrong.
        fs::create_directory_symlink("real/../../outside", tmp / "root/through");
        // A magic link of /proc on the way: the process's own root folder.
        fs::create_directory_symlink(fs::path("/proc/self/root") / outside.relative_path(), tmp / "root/proc");
        fs::create_directory_symlink("/proc/self/cwd", tmp / "root/cwd");
        // Stays inside the root and must be refused all the same: the rule is no link on the way,
        // not merely no way out.
        fs::create_directory_symlink("real", tmp / "root/inner");
        // Taken once the tree is complete and before the first call, so any later difference was
        // caused by the calls under test.
        before_outside = snapshot(tmp / "outside");
        before_real = snapshot(tmp / "root/real");
    }
    void expect_untouched() {
        EXPECT_EQ(snapshot(tmp / "outside"), before_outside);
        EXPECT_EQ(snapshot(tmp / "root/real"), before_real);
    }
    TempDir tmp;
    std::string before_outside;
    std::string before_real;
};

TEST_P(RootLinks, NoCallPassesThroughTheLink) {
    const std::string link = GetParam();
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    const RelPath inside = rel(link + "/secret.txt");

    EXPECT_FALSE(root->write_atomic(inside, "evil"));
    EXPECT_FALSE(root->make_dirs(rel(link + "/new")));
    EXPECT_FALSE(root->open_file(inside, O_RDONLY));
    // With O_CREAT a followed link would leave a new file on the far side, which the snapshots
    // would show even if the call reported failure.
    EXPECT_FALSE(root->open_file(rel(link + "/made"), O_WRONLY | O_CREAT, 0644));
    // Here the link is the last part, but listing or opening a folder means entering it, so that
    // counts as passing through.
    EXPECT_FALSE(root->list(rel(link)));
    EXPECT_FALSE(root->sub(rel(link)));
    EXPECT_FALSE(TempSibling::create(*root, inside));
    // The source is a real file and only the destination goes through the link. The snapshot of
    // root/real then shows that the source was not lost in the failed move.
    EXPECT_FALSE(root->rename(rel("real/secret.txt"), rel(link + "/moved")));
    EXPECT_FALSE(read_document(*root, inside, 1024));
    EXPECT_FALSE(root->is_file(inside));
    (void)root->remove_file(inside);
    (void)root->remove(inside);
    (void)root->info(inside);
    // The filter takes every name, so a clean-up that entered the link would delete secret.txt.
    // For this call and the three before it no answer is checked; what counts is that both
    // snapshots still hold.
    remove_leftovers(*root, rel(link), [](std::string_view) { return true; });
    expect_untouched();

    // The link itself is an entry like any other: seen, replaced, removed as itself.
    auto seen = root->info(rel(link));
    // Two layers: the outer one says whether the look-up worked, the inner one whether there is an
    // entry at that place.
    ASSERT_TRUE(seen && *seen);
    EXPECT_EQ((*seen)->kind, EntryKind::Link);
    ASSERT_TRUE(root->write_atomic(rel(link), "file now"));
    // Reading follows links, so this line alone would not tell a replaced link from a file written
    // behind it; the snapshot check after the removal does.
    EXPECT_EQ(read_file_text(tmp / "root" / link), "file now");
    ASSERT_TRUE(root->remove(rel(link)));
    // symlink_status is needed because a plain exists() follows the link and would call a dangling
    // one absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "root" / link)));
    expect_untouched();
    // A link is read as nothing and removed as itself by the file removal too.
    fs::create_symlink(tmp / "outside/secret.txt", tmp / "root" / link);
    EXPECT_FALSE(read_document(*root, rel(link), 1024));
    ASSERT_TRUE(root->remove_file(rel(link)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "root" / link)));
    expect_untouched();
}

TEST(Root, EveryListingOfTheRootSeesEveryEntry) {
    TempDir tmp;
    write_file(tmp / "root/a", "a");
    // The number after the prefix is the writer's process id. This one is far above what the Linux
    // kernel hands out, so the writer counts as gone.
    write_file(tmp / "root/.orvalis-tmp-999999999.1", "left");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->list(std::nullopt)->size(), 2u);
    // Repeated on purpose: a listing read through the root's own open descriptor would leave its
    // offset at the end, and the next one would find nothing.
    EXPECT_EQ(root->list(std::nullopt)->size(), 2u);
    // A clean-up after a listing still finds what a killed run left.
    remove_leftovers(*root, std::nullopt);
    EXPECT_FALSE(fs::exists(tmp / "root/.orvalis-tmp-999999999.1"));
    EXPECT_EQ(root->list(std::nullopt)->size(), 1u);
}

TEST(Root, TheFileRemovalLeavesAFolderAndMissingPlacesAlone) {
    TempDir tmp;
    write_file(tmp / "root/d/file.txt", "x");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    // Success here means only that there was nothing for it to remove; the next line checks that
    // the folder and its content are still there.
    EXPECT_TRUE(root->remove_file(rel("d")));
    EXPECT_EQ(read_file_text(tmp / "root/d/file.txt"), "x");
    EXPECT_TRUE(root->remove_file(rel("missing/file")));
    ASSERT_TRUE(root->remove_file(rel("d/file.txt")));
    EXPECT_FALSE(fs::exists(tmp / "root/d/file.txt"));
}

// A file the launcher runs or loads is a regular file itself, reached with
// no link on the way and none at its name.
TEST(Root, OnlyARegularFileItselfIsAFile) {
    TempDir tmp;
    write_file(tmp / "root/bin/java", "program");
    write_file(tmp / "outside/bin/java", "someone else's program");
    fs::create_directories(tmp / "root/folder");
    fs::create_symlink("java", tmp / "root/bin/inner-link");
    fs::create_symlink(tmp / "outside/bin/java", tmp / "root/bin/outer-link");
    fs::create_directory_symlink(tmp / "outside/bin", tmp / "root/linked-bin");
    fs::create_directory_symlink("bin", tmp / "root/inner-bin");
    // A plain open of a FIFO for reading waits for a writer, so a check that opened it that way
    // would hang here instead of answering false.
    ASSERT_EQ(::mkfifo((tmp / "root/bin/fifo").c_str(), 0600), 0);
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    const std::pair<const char*, bool> cases[] = {
        {"bin/java", true},         {"bin/missing", false},    {"folder", false},
        {"bin/fifo", false},        {"bin/inner-link", false},  // a link at its name, even to a file inside
        {"bin/outer-link", false},                              // a link at its name to a file outside
        {"linked-bin/java", false},                             // a link on the way out
        {"inner-bin/java", false},                              // a link on the way, even inside
        {"bin/java/deeper", false},                             // a file on the way
    };
    for (const auto& [place, file] : cases) EXPECT_EQ(root->is_file(rel(place)), file) << place;
}

// The values are the link names planted by SetUp. A link added there is tested only once its name
// stands here too.
INSTANTIATE_TEST_SUITE_P(EveryKindOfLink, RootLinks,
                         ::testing::Values("abs", "rel", "dotdot", "through", "proc", "cwd", "inner"));

TEST(Root, RemovingAFolderTakesLinksInsideAsThemselves) {
    TempDir tmp;
    write_file(tmp / "outside/keep.txt", "keep");
    write_file(tmp / "root/d/a/file.txt", "x");
    // Placed two levels down, so the removal meets it while emptying a subfolder. It has to unlink
    // the entry there; descending into it would delete keep.txt.
    fs::create_directory_symlink(tmp / "outside", tmp / "root/d/a/out");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->remove(rel("d")));
    EXPECT_FALSE(fs::exists(tmp / "root/d"));
    EXPECT_EQ(read_file_text(tmp / "outside/keep.txt"), "keep");
    EXPECT_TRUE(root->remove(rel("d/nothing/here")));  // nothing there is no error
}

TEST(Root, AFolderSwappedForALinkBetweenTwoCallsIsNotFollowed) {
    TempDir tmp;
    fs::create_directories(tmp / "root/d");
    fs::create_directories(tmp / "outside");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    auto d = root->sub(rel("d"));
    ASSERT_TRUE(d);
    // Shows that the path works before the swap, so the refusal of the same folder below is owed
    // to the link.
    ASSERT_TRUE(root->write_atomic(rel("d/first"), "1"));

    // The folder lives on under a new name while its old name becomes a link leading outside, as
    // another process could arrange between two calls.
    fs::rename(tmp / "root/d", tmp / "root/moved");
    fs::create_directory_symlink(tmp / "outside", tmp / "root/d");

    EXPECT_FALSE(root->write_atomic(rel("d/second"), "2"));
    EXPECT_FALSE(root->make_dirs(rel("d/sub")));
    // The root opened before the swap still names the folder it opened.
    ASSERT_TRUE(d->write_atomic(rel("third"), "3"));
    // An open folder is tied to the folder itself and not to its name, so the write through d
    // follows the move to root/moved.
    EXPECT_EQ(read_file_text(tmp / "root/moved/third"), "3");
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
}

// Below a folder that is there, make_dirs makes the last part from it; a
// link or a file at that part is told as on the way.
TEST(Root, MakeDirsBelowAFolderThatIsThere) {
    TempDir tmp;
    fs::create_directories(tmp / "root/a/b");
    write_file(tmp / "outside/kept.txt", "kept");
    // Read from root/a/b, the three steps up pass a and root and end in the temporary folder, next
    // to outside.
    fs::create_directory_symlink("../../../outside", tmp / "root/a/b/link");
    write_file(tmp / "root/a/b/file", "x");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->make_dirs(rel("a/b/c")));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(tmp / "root/a/b/c")));
    // The same call again: a folder already standing at the last part is success, unlike the link
    // and the file below.
    ASSERT_TRUE(root->make_dirs(rel("a/b/c")));
    auto through_link = root->make_dirs(rel("a/b/link"));
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error().code(), ELOOP);
    auto on_file = root->make_dirs(rel("a/b/file"));
    ASSERT_FALSE(on_file);
    // The two obstacles have their own codes: ELOOP for the link, even though it leads to a
    // folder, and EEXIST for the file.
    EXPECT_EQ(on_file.error().code(), EEXIST);
    EXPECT_FALSE(root->make_dirs(rel("a/b/link/new")));
    EXPECT_EQ(snapshot(tmp / "outside"), "kept.txt=file:kept\n");
}

// make_dirs refuses a link on the way; real_folder replaces it by a real
// folder and leaves its target alone. A file on the way stops both.
TEST(Root, TheTwoFolderMakersMeetALinkAndAFileOnTheWay) {
    enum class Planted { Nothing, Link, File };
    struct Case {
        const char* name;
        bool replace;  // real_folder, else make_dirs
        Planted planted;
        int code;  // 0: a/b/c made
    };
    const Case cases[] = {
        {"make_dirs, nothing there", false, Planted::Nothing, 0},
        {"make_dirs, link on the way", false, Planted::Link, ELOOP},
        {"make_dirs, file on the way", false, Planted::File, EEXIST},
        {"real_folder, nothing there", true, Planted::Nothing, 0},
        {"real_folder, link on the way", true, Planted::Link, 0},
        {"real_folder, file on the way", true, Planted::File, EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        fs::create_directories(tmp / "root");
        write_file(tmp / "outside/kept.txt", "kept");
        // The obstacle stands at the first part, so b and c still have to be made after it is
        // dealt with.
        if (c.planted == Planted::Link) fs::create_directory_symlink("../outside", tmp / "root/a");
        if (c.planted == Planted::File) write_file(tmp / "root/a", "x");
        auto root = Root::open(tmp / "root");
        ASSERT_TRUE(root);
        // The two makers return different types, since real_folder hands back the opened folder.
        // Both are brought down to one number, which stays 0 on success.
        int code = 0;
        if (c.replace) {
            auto made = root->real_folder(rel("a/b/c"));
            if (made) EXPECT_EQ(made->path(), tmp / "root/a/b/c");
            else code = made.error().code();
        } else if (auto made = root->make_dirs(rel("a/b/c")); !made) {
            code = made.error().code();
        }
        EXPECT_EQ(code, c.code);
        const auto a = fs::symlink_status(tmp / "root/a").type();
        if (c.code == 0) {
            // The check on a/b/c looks only at its last part and would also pass if a were still a
            // link with b/c made behind it, so a is checked by itself.
            EXPECT_EQ(a, fs::file_type::directory);
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(tmp / "root/a/b/c")));
        } else {
            // A refusal must leave the obstacle as it was planted, neither removed nor half
            // replaced.
            EXPECT_EQ(a, c.planted == Planted::Link ? fs::file_type::symlink : fs::file_type::regular);
        }
        EXPECT_EQ(snapshot(tmp / "outside"), "kept.txt=file:kept\n");
    }
}

TEST(Root, OnlyTheNamedInstanceLinkIsFollowed) {
    TempDir tmp;
    fs::create_directories(tmp / "data/instances");
    fs::create_directories(tmp / "other-disk/harbor/main");
    fs::create_directory_symlink(tmp / "other-disk/harbor", tmp / "data/instances/harbor");
    fs::create_directory_symlink(tmp / "other-disk", tmp / "other-disk/harbor/main/out");
    auto data = Root::open(tmp / "data");
    ASSERT_TRUE(data);
    // sub refuses the link although it is the last part and leads to a folder; following takes the
    // separate call below.
    EXPECT_FALSE(data->sub(rel("instances/harbor")));
    auto instances = data->sub(rel("instances"));
    ASSERT_TRUE(instances);
    auto harbor = instances->sub_following("harbor");
    ASSERT_TRUE(harbor);
    ASSERT_TRUE(harbor->write_atomic(rel("main/options.txt"), "o"));
    EXPECT_EQ(read_file_text(tmp / "other-disk/harbor/main/options.txt"), "o");
    // Following was allowed for the one name harbor. Inside the opened folder the usual rule is
    // back, and its own link out is refused.
    EXPECT_FALSE(harbor->write_atomic(rel("main/out/evil"), "e"));
    // sub_following takes the name of one entry. A path or ".." would widen what is followed, so
    // both are refused.
    EXPECT_FALSE(instances->sub_following(".."));
    EXPECT_FALSE(instances->sub_following("a/b"));
}

TEST(AtomicWriter, ReplacesTheFileAndLeavesNoTemporaryName) {
    TempDir tmp;
    write_file(tmp / "root/cfg/settings.json", "old");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->write_atomic(rel("cfg/settings.json"), "new", 0600));
    EXPECT_EQ(read_file_text(tmp / "root/cfg/settings.json"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "root/cfg/settings.json").c_str(), &st), 0);
    // Tests that group and others have no rights at all, without fixing the owner's bits.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_EQ(snapshot(tmp / "root/cfg"), "settings.json=file:new\n");
}

TEST(AtomicWriter, ALongestNameStillGetsATemporaryName) {
    TempDir tmp;
    fs::create_directories(tmp / "root");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    // 255 bytes is the longest name common Linux file systems allow. A temporary name built by
    // adding ".tmp" to it would be 259 bytes and could not be created.
    const std::string name(255, 'n');
    ASSERT_TRUE(root->write_atomic(rel(name), "long"));
    EXPECT_EQ(read_file_text(tmp / "root" / name), "long");
    EXPECT_LT(temp_name().size(), 64u);
}

TEST(AtomicWriter, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
    TempDir tmp;
    // A folder that is not empty stands at the target's name, so a file cannot be renamed over it.
    // The write fails at its last step, when a temporary file may already exist.
    write_file(tmp / "root/target/inside.txt", "kept");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->write_atomic(rel("target"), "x"));
    EXPECT_EQ(snapshot(tmp / "root"), "target/inside.txt=file:kept\ntarget=dir\n");
    // The parent folder is missing, and the writer does not make it.
    EXPECT_FALSE(root->write_atomic(rel("missing/file"), "x"));
}

TEST(AtomicWriter, NeverWritesThroughWhatStandsAtATemporaryName) {
    // The old fixed temporary names of the launcher's files, planted as links.
    TempDir tmp;
    write_file(tmp / "outside.txt", "outside");
    fs::create_directories(tmp / "root");
    fs::create_symlink(tmp / "outside.txt", tmp / "root/settings.json.tmp");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->write_atomic(rel("settings.json"), "mine"));
    // Opening the planted name for writing would have followed the link and overwritten this file.
    EXPECT_EQ(read_file_text(tmp / "outside.txt"), "outside");
    EXPECT_TRUE(fs::is_symlink(tmp / "root/settings.json.tmp"));
    EXPECT_FALSE(fs::is_symlink(tmp / "root/settings.json"));
}

TEST(Leftovers, OnlyTemporaryNamesAndAcceptedNamesAreRemoved) {
    TempDir tmp;
    // Above the largest process id the kernel hands out: a writer that is gone.
    const std::string gone = std::string(kTempPrefix) + "4194999.";
    write_file(tmp / ("root/d/" + gone + "1"), "left");
    // A temporary name can also belong to a folder; it goes together with what is in it.
    write_file(tmp / ("root/d/" + gone + "dir/x"), "left");
    write_file(tmp / "root/d/keep.txt", "keep");
    write_file(tmp / "root/d/old.staging/x", "staged");
    write_file(tmp / "outside/x", "x");
    // A temporary name held by a link: the link goes, and the file behind it is checked at the
    // end.
    fs::create_directory_symlink(tmp / "outside", tmp / ("root/d/" + gone + "2"));
    // Carries this process's own id, so the clean-up has to see that its writer is still running
    // and leave it.
    const std::string live = temp_name();  // this process is still writing it
    write_file(tmp / ("root/d/" + live), "in progress");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    remove_leftovers(*root, rel("d"), [](std::string_view n) { return n.ends_with(".staging"); });
    // Gone are the three names of the dead writer and old.staging, which only the filter accepts.
    // The live file and keep.txt, matched by neither rule, remain.
    EXPECT_EQ(snapshot(tmp / "root/d"), live + "=file:in progress\nkeep.txt=file:keep\n");
    EXPECT_EQ(read_file_text(tmp / "outside/x"), "x");
}

// The writer's process id in a temporary name is the one writing: a child
// made by fork names itself, not the parent, whose id it would otherwise
// keep (and a tidy-up would then take the child's file for the parent's).
TEST(TempName, AForkedChildNamesItsOwnProcess) {
    // Asked for before the fork on purpose: if the process id were remembered after first use, the
    // child would inherit the parent's and the last check would fail.
    const std::string mine = temp_name();
    const std::string prefix = std::string(kTempPrefix) + std::to_string(::getpid()) + ".";
    EXPECT_TRUE(mine.starts_with(prefix)) << mine;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has its own copy of memory, so its name comes back through the pipe. It leaves by
    // _exit so that it neither runs the remaining tests nor flushes buffers copied from the
    // parent.
    if (child == 0) {
        const std::string name = temp_name();
        const auto n = ::write(fds[1], name.data(), name.size());
        ::_exit(n == static_cast<ssize_t>(name.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string got;
    char buf[256];
    // The read returns 0 only when every write end is closed, which is why the parent closes its
    // own first; otherwise this loop would wait forever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(got.starts_with(std::string(kTempPrefix) + std::to_string(child) + ".")) << got;
}

TEST(TempSibling, UncommittedRemovesOnlyItsOwnName) {
    TempDir tmp;
    // Stands where a temporary name derived from a.txt might be; it must survive both the dropped
    // and the committed sibling.
    write_file(tmp / "root/a.txt.part", "foreign");
    auto root = Root::open(tmp / "root");
    ASSERT_TRUE(root);
    {
        // Never committed: leaving the block destroys it, and with it the temporary file that the
        // lines below still find.
        auto t = TempSibling::create(*root, rel("a.txt"));
        ASSERT_TRUE(t);
        EXPECT_TRUE(is_temp_name(t->path().filename().string()));
        EXPECT_TRUE(fs::exists(t->path()));
    }
    EXPECT_EQ(snapshot(tmp / "root"), "a.txt.part=file:foreign\n");
    auto t = TempSibling::create(*root, rel("a.txt"));
    ASSERT_TRUE(t);
    ASSERT_TRUE(write_all(t->fd(), "body"));
    ASSERT_TRUE(t->commit());
    // Taken while t still exists, so it shows that the commit itself leaves no temporary name, not
    // the clean-up on destruction.
    EXPECT_EQ(snapshot(tmp / "root"), "a.txt.part=file:foreign\na.txt=file:body\n");
}

}  // namespace
}  // namespace orvalis::core
