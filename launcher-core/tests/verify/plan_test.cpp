/*
 * Checks how missing or wrong files become download jobs, for libraries, the client jar and the
 * guard (plan_libraries) and for asset objects (plan_assets), and how finished downloads enter the
 * hash cache. The tests write files below a temporary folder, build an index from the same or
 * other contents, and compare the planned jobs, in order, with the expected ones. Libraries are
 * judged by SHA-256 with the cache as a shortcut in a quick check, while assets go by SHA-1 and
 * use no cache. The fixture's cache lives through a whole test, so a later plan sees what an
 * earlier one stored.
 */
#include "verify/plan.hpp"

#include "crypto/digest.hpp"
#include "crypto/hash.hpp"
#include "fsutil/root.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char may hold.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Keeps the order of the plan, so comparing the result also checks the order of the jobs. In these
// tests a job's url equals the path the index gives.
std::vector<std::string> urls(const SyncPlan& plan) {
    std::vector<std::string> out;
    for (const auto& j : plan.jobs) out.push_back(j.url);
    return out;
}

// Digest and size both come from the content, so a file written with the same text matches the
// entry and other text does not.
Library library(std::string path, std::string content, std::vector<Rule> rules = {}) {
    Library l;
    l.name = "lib:" + path;
    l.path = std::move(path);
    l.sha256 = sha256_hex(content);
    l.size = content.size();
    l.rules = std::move(rules);
    return l;
}

FileRef ref(std::string path, std::string_view content) {
    return {std::move(path), sha256_hex(content), content.size()};
}

// The version block has to be created before its libraries and jar can be set. The jar is always
// part of it, so a test that wants no job for the jar must also write that file.
ClientIndex java_index(std::vector<Library> libs, FileRef jar, std::optional<FileRef> guard = std::nullopt) {
    ClientIndex index;
    index.version.emplace();
    index.version->libraries = std::move(libs);
    index.version->client_jar = std::move(jar);
    index.guard = std::move(guard);
    return index;
}

class Planners : public ::testing::Test {
protected:
    void put(const std::string& rel, std::string_view content) { write_file(data_ / rel, content); }
    fs::path root() const { return data_.path(); }
    // Opened at the first call and kept from then on. Jobs hold a pointer to their Root, so
    // handing out the one object keeps that pointer good for the whole test.
    const Root& data() {
        if (!data_root_) data_root_.emplace(Root::open(data_.path()).value());
        return *data_root_;
    }
    // Declared before the opened root: members are destroyed in reverse order, so the root is
    // closed before the folder is removed.
    TempDir data_;
    std::optional<Root> data_root_;
    HashCache cache_;
};

// A rule without an OsRule applies on each platform, which is what lets a bare allow or disallow
// act as the default for the rules after it.
Rule allow(std::optional<OsRule> os = std::nullopt) { return {RuleAction::Allow, std::move(os)}; }
Rule disallow(std::optional<OsRule> os = std::nullopt) { return {RuleAction::Disallow, std::move(os)}; }

// The last rule that applies decides. In "disallow, then allow windows" both apply and the allow
// wins; in "allow, then disallow for another os" the second does not apply and the first stands.
// With rules given but none applying the library is left out, while an empty list lets it in.
// Names are compared with their letter case.
TEST_F(Planners, LibraryRulesOnWindows) {
    struct Case {
        const char* what;
        std::vector<Rule> rules;
        bool checked;
    };
    const Case cases[] = {
        {"one allow without os", {allow()}, true},
        {"one disallow for windows", {disallow(OsRule{"windows", {}})}, false},
        {"allow, then disallow for another os", {allow(), disallow(OsRule{"osx", {}})}, true},
        {"one allow for another os", {allow(OsRule{"linux", {}})}, false},
        {"allow windows on another arch", {allow(OsRule{"windows", "x86"})}, false},
        {"disallow, then allow windows", {disallow(), allow(OsRule{"windows", {}})}, true},
        {"os name in other letter case", {allow(OsRule{"Windows", {}})}, false},
        {"no rules", {}, true},
    };
    for (const auto& c : cases) {
        // The library is missing on disk: a job means it was checked.
        auto index = java_index({library("libraries/x.jar", "x", c.rules)}, ref("versions/c.jar", "jar"));
        // With the jar in place, the library is the only thing that can give a job, so the count
        // is 1 or 0 by the rules alone.
        put("versions/c.jar", "jar");
        auto plan = plan_libraries(index, windows_x64(), data(), cache_, CheckDepth::Quick);
        ASSERT_TRUE(plan) << c.what;
        EXPECT_EQ(plan->jobs.size(), c.checked ? 1u : 0u) << c.what;
    }
}

// Libraries come first in index order, then the client jar, then the guard. The library already
// present leaves no gap, which puts the jar at position 2.
TEST_F(Planners, LibraryJarAndGuardJobsInOrderWithTheirFields) {
    put("libraries/present.jar", "present");
    auto index = java_index(
        {library("libraries/a.jar", "a"), library("libraries/present.jar", "present"), library("libraries/b.jar", "b")},
        ref("versions/client.jar", "jar"), ref("guard/guard.bin", "guard"));
    auto plan = plan_libraries(index, windows_x64(), data(), cache_, CheckDepth::Quick);
    ASSERT_TRUE(plan);
    EXPECT_EQ(urls(*plan), (std::vector<std::string>{"libraries/a.jar", "libraries/b.jar", "versions/client.jar",
                                                     "guard/guard.bin"}));
    const auto& jar = plan->jobs[2];
    EXPECT_EQ(jar.path(), root() / "versions/client.jar");
    EXPECT_EQ(jar.sha256, sha256_hex("jar"));
    EXPECT_EQ(jar.sha1, "");
    EXPECT_EQ(jar.size, 3u);
    EXPECT_TRUE(plan->removals.empty());
    // Each job names the key its file is checked under next time.
    std::vector<std::string> keys;
    for (const auto& j : plan->jobs) keys.push_back(j.cache_key);
    EXPECT_EQ(keys, (std::vector<std::string>{"libraries/a.jar", "libraries/b.jar", "versions/client.jar",
                                              "guard/guard.bin"}));
    // The present library was hashed under the index's own path text.
    EXPECT_EQ(cache_.entries.at("libraries/present.jar").sha256, sha256_hex("present"));
    // Missing files leave no entry behind: the one file that could be read is the one that is
    // remembered.
    EXPECT_EQ(cache_.entries.size(), 1u);
}

// The guard stands beside the version block in the index, not inside it, so an index without
// libraries or a jar must still have its guard checked. An index with neither gives an empty plan,
// not an error.
TEST_F(Planners, GuardIsCheckedWithoutAVersionBlock) {
    ClientIndex index;
    index.guard = ref("guard.bin", "g");
    auto plan = plan_libraries(index, windows_x64(), data(), cache_, CheckDepth::Quick);
    ASSERT_TRUE(plan);
    EXPECT_EQ(urls(*plan), std::vector<std::string>{"guard.bin"});
    put("guard.bin", "g");
    EXPECT_TRUE(plan_libraries(index, windows_x64(), data(), cache_, CheckDepth::Quick)->jobs.empty());
    EXPECT_TRUE(plan_libraries(ClientIndex{}, windows_x64(), data(), cache_, CheckDepth::Quick)->jobs.empty());
}

TEST_F(Planners, PresentFilesPassAndWrongOnesGetAJob) {
    put("libraries/ok.jar", "ok");
    put("libraries/upper.jar", "upper");
    put("libraries/wrong.jar", "not what the index says");
    fs::create_directories(root() / "libraries/folder.jar");
    fs::create_symlink(root() / "nowhere", root() / "libraries/dangling.jar");
    fs::create_symlink(root() / "libraries/ok.jar", root() / "libraries/link.jar");
    auto upper_lib = library("libraries/upper.jar", "upper");
    // The index may write a digest in capitals while the computed one is lowercase, so the
    // comparison has to ignore letter case or a good file would be fetched each time.
    upper_lib.sha256 = upper(upper_lib.sha256);
    auto link_lib = library("libraries/link.jar", "ok");
    auto index = java_index({library("libraries/ok.jar", "ok"), upper_lib, library("libraries/wrong.jar", "right"),
                             library("libraries/folder.jar", "f"), library("libraries/dangling.jar", "d"), link_lib},
                            ref("versions/c.jar", "c"));
    put("versions/c.jar", "c");
    // The full check runs with the cache the quick one filled and must give the same jobs, since
    // none of these files was changed in between.
    for (CheckDepth depth : {CheckDepth::Quick, CheckDepth::Full}) {
        auto plan = plan_libraries(index, windows_x64(), data(), cache_, depth);
        ASSERT_TRUE(plan);
        // A link is no library, even one to a matching file: the real,
        // checked file replaces it.
        EXPECT_EQ(urls(*plan), (std::vector<std::string>{"libraries/wrong.jar", "libraries/folder.jar",
                                                         "libraries/dangling.jar", "libraries/link.jar"}))
            << "full " << (depth == CheckDepth::Full);
    }
}

TEST_F(Planners, ChangedBehindTheLauncherWithSizeAndTimeRestoredOnlyFullVerificationCatches) {
    put("libraries/a.jar", "good");
    auto index = java_index({library("libraries/a.jar", "good")}, ref("versions/c.jar", "c"));
    put("versions/c.jar", "c");
    ASSERT_TRUE(plan_libraries(index, windows_x64(), data(), cache_, CheckDepth::Quick)->jobs.empty());

    const auto p = root() / "libraries/a.jar";
    // The times are read before the file is rewritten, as they are needed to put the old
    // modification time back.
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // "evil" is as long as "good", so the length gives nothing away.
    write_file(p, "evil");
    // utimensat takes the access time first and the modification time second; the second is the
    // one the cache entry is compared by.
    const timespec times[2] = {st.st_mtim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);

    // Length and time still fit the cache entry, so the quick check takes the digest stored for
    // "good" and never reads the new bytes.
    EXPECT_TRUE(plan_libraries(index, windows_x64(), data(), cache_, CheckDepth::Quick)->jobs.empty());
    EXPECT_EQ(urls(plan_libraries(index, windows_x64(), data(), cache_, CheckDepth::Full).value()),
              std::vector<std::string>{"libraries/a.jar"});
    // The full check stored the real digest: the next normal check sees it too.
    EXPECT_EQ(urls(plan_libraries(index, windows_x64(), data(), cache_, CheckDepth::Quick).value()),
              std::vector<std::string>{"libraries/a.jar"});
}

TEST_F(Planners, UnsafePathsFailBeforeAnyFileIsRead) {
    put("libraries/ok.jar", "ok");
    // Besides the ways out of the folder, the list holds a backslash, a drive letter, an empty
    // path and a line break, each refused with the text as the index wrote it.
    for (const char* bad : {"../outside.jar", "/etc/passwd", "libraries\\x.jar", "C:/x.jar", "", "a/../../b", "a\nb"}) {
        const std::string text = std::string("небезопасный путь: ") + bad;
        // The good library is present and stands first. Were paths checked one at a time while
        // hashing, it would be in the cache before the bad one was met, and the empty cache below
        // would no longer hold.
        auto as_library = java_index({library("libraries/ok.jar", "ok"), library(bad, "x")}, ref("c.jar", "c"));
        auto as_jar = java_index({library("libraries/ok.jar", "ok")}, ref(bad, "c"));
        auto as_guard = java_index({library("libraries/ok.jar", "ok")}, ref("c.jar", "c"), ref(bad, "g"));
        for (const auto* index : {&as_library, &as_jar, &as_guard}) {
            auto plan = plan_libraries(*index, windows_x64(), data(), cache_, CheckDepth::Quick);
            ASSERT_FALSE(plan) << bad;
            EXPECT_EQ(plan.error(), (PlanError{PlanError::Kind::UnsafePath, text}));
        }
    }
    EXPECT_TRUE(cache_.entries.empty()) << "no file was hashed";
    // A library that the platform's rules leave out is never joined, so its path is not looked at.
    auto skipped = java_index({library("../x.jar", "x", {allow(OsRule{"linux", {}})})}, ref("c.jar", "c"));
    EXPECT_TRUE(plan_libraries(skipped, windows_x64(), data(), cache_, CheckDepth::Quick));
}

// What a library check makes of `lib` looked at alone: its file through the
// rooted layer, no link followed, its digest from `cache` when it holds one
// for the file's length and time (a quick check), else read.
bool holds_alone(const Root& data, const HashCache& cache, const Library& lib, CheckDepth depth) {
    auto rel = checked_relative_path(lib.path);
    if (!rel) return false;
    auto meta = file_meta(data, *rel);
    // The length is compared before the cache is asked, so a file of another length fails without
    // a lookup or a read.
    if (!meta || !meta->regular || meta->size != lib.size) return false;
    // A hit decides both ways: a stored digest that differs from the listed one fails the library,
    // and the file is not read to make sure.
    if (depth == CheckDepth::Quick)
        if (const DigestText* hit = cached_digest(cache, lib.path, *meta)) return digest_matches(*hit, lib.sha256);
    return regular_file_with_sha256(data, *rel, lib.sha256, SizeRule::exactly(lib.size));
}

// The planner's answer for a whole list is compared with holds_alone for each entry. Whatever it
// carries over from one library to the next, such as an open folder or a place in the cache, must
// not change a result, whichever order the list comes in.
TEST_F(Planners, LibrariesInAnyOrderAreJudgedAsEachLookedAtAloneWould) {
    const std::string outside_dir = "outside";
    std::vector<Library> libs;
    // A library whose file holds what the index lists.
    const auto good = [&](const std::string& path) {
        put(path, "good " + path);
        libs.push_back(library(path, "good " + path));
    };
    // One whose file was changed behind the launcher with its length and
    // time kept: the cache vouches for it in a quick check, only when the
    // entry under its own key is the one found.
    std::vector<std::string> vouched;
    // "CHANGED " and "changed " have the same length, so the size check passes and only the digest
    // can tell the file from its listing.
    const auto changed = [&](const std::string& path) {
        put(path, "CHANGED " + path);
        libs.push_back(library(path, "changed " + path));
        vouched.push_back(path);
    };
    // The folder names are close in byte order: space, '-' and '.' sort before '/', so "a b", "a-"
    // and "a.b" come between "a" and what stands below it. Others extend a neighbour's name, as
    // "missingx" does "missing" and "q.jar0" does "q.jar". Matching by leading text instead of by
    // whole path parts would mix them up.
    for (const char* p :
         {"libraries/a/b/c.jar", "libraries/a/bc/c.jar", "libraries/a b/c.jar", "libraries/a-/c.jar",
          "libraries/a.b/c.jar", "libraries/ab/c.jar", "libraries/A/c.jar", "libraries/ü/ä.jar",
          "libraries/x\u202Ey/c.jar", "libraries/deep/1/2/3/4/5/c.jar", "libraries/deep/1/x.jar",
          "libraries/missingx/c.jar", "libraries/m/k5.jar", "libraries/q.jar0", "libraries/b/c.jar", "top.jar"})
        good(p);
    for (const char* p : {"libraries/a/c.jar", "libraries/ü/b.jar", "libraries/a-/d.jar", "libraries/A/d.jar",
                          "libraries/deep/1/2/3/4/d.jar", "libraries/m/k7.jar", "top2.jar", "libraries/ab/z.jar",
                          "libraries/q.jar", "libraries/aé/c.jar"})
        changed(p);
    libs.push_back(libs[0]);  // listed twice
    // Wrong ones: a stale entry, another length, links on the way and at the
    // name, a file where a folder goes, missing folders.
    put("libraries/a/stale.jar", "stale");
    // "fresh" and "stale" are both five bytes long, so this one gets past the length check and is
    // settled by the digest.
    libs.push_back(library("libraries/a/stale.jar", "fresh"));
    put("libraries/a/big.jar", "bigger than listed");
    libs.push_back(library("libraries/a/big.jar", "big"));
    // The files behind the links hold just what the index lists, so a job for them can only come
    // from the refusal to follow a link.
    for (const char* name : {"c.jar", "link-target.jar"}) put(outside_dir + "/" + name, "good " + std::string(name));
    fs::create_directory_symlink(root() / outside_dir, root() / "libraries/link");
    fs::create_directory_symlink(root() / outside_dir, root() / "libraries/a/l");
    fs::create_symlink(root() / outside_dir / "link-target.jar", root() / "libraries/a/link.jar");
    libs.push_back(library("libraries/link/c.jar", "good c.jar"));
    libs.push_back(library("libraries/a/l/c.jar", "good c.jar"));
    libs.push_back(library("libraries/a/link.jar", "good link-target.jar"));
    put("libraries/file", "a file");
    // A path that runs through a regular file cannot be looked up; it has to end as a job, not as
    // a failed plan.
    libs.push_back(library("libraries/file/c.jar", "f"));
    libs.push_back(library("libraries/missing/c.jar", "m"));
    libs.push_back(library("libraries/missing/deep/c.jar", "m"));
    // "mis" is the beginning of "missing" and "missingx", so a folder found missing or present
    // under a longer name must not answer for it.
    libs.push_back(library("libraries/mis/c.jar", "m"));
    put("versions/c.jar", "c");

    // The cache: the vouched ones and the stale one under their keys with
    // their files' length and time, others between them.
    HashCache cache;
    // Length and time are the file's own, so the entry counts as current, while the digest is
    // whatever the caller names. ASSERT_TRUE returns from this lambda alone, which works because
    // the lambda returns nothing.
    const auto entry_for = [&](const std::string& path, const std::string& digest_of) {
        const auto meta = file_meta(data(), *checked_relative_path(path));
        ASSERT_TRUE(meta) << path;
        cache.entries[path] = {meta->size, meta->mtime_millis, sha256_hex(digest_of)};
    };
    // The digest stored is that of the listed content, not of the bytes on disk, so a quick check
    // passes these files and a full check rejects them.
    for (const auto& p : vouched) entry_for(p, "changed " + p);
    entry_for("libraries/a/stale.jar", "stale but not this");
    entry_for("libraries/a/b/c.jar", "good libraries/a/b/c.jar");
    // These twelve keys sort between "k5.jar" and "k7.jar", so a search that moves forward through
    // the cache has to pass them all to reach the entry for "k7.jar".
    for (int i = 0; i < 12; ++i) cache.entries[fmt::format("libraries/m/k6-{}", i)] = {1, 1, std::string(64, 'a')};
    // Near misses around real keys: '0' is the byte right after '/', so "b0" follows all that
    // stands below "b/", and the others are one byte longer or four bytes shorter than "c.jar" has
    // it.
    for (const char* k : {"instances/x/main/a", "libraries/a/b0", "libraries/a/b/c.jar0", "libraries/a/b/c", "zzz"})
        cache.entries[k] = {1, 1, std::string(64, 'b')};

    // The list as the index gives it, reversed, sorted, and the part below
    // "libraries/" alone (where every path shares a longer prefix).
    std::vector<Library> reversed(libs.rbegin(), libs.rend());
    std::vector<Library> sorted = libs;
    // The order is by bytes of the path, and a stable sort leaves the library listed twice as two
    // neighbours.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Library& a, const Library& b) { return a.path < b.path; });
    std::vector<Library> below;
    for (const auto& l : libs)
        if (l.path.starts_with("libraries/")) below.push_back(l);
    for (const auto* list : {&libs, &reversed, &sorted, &below}) {
        const auto index = java_index(*list, ref("versions/c.jar", "c"));
        std::vector<Library> all = *list;
        // The plan also covers the client jar, after the libraries, so the list judged one by one
        // gets it at the end as well.
        all.push_back(library("versions/c.jar", "c"));
        for (CheckDepth depth : {CheckDepth::Quick, CheckDepth::Full}) {
            std::vector<std::string> want;
            for (const auto& l : all)
                if (!holds_alone(data(), cache, l, depth)) want.push_back(l.path);
            // Each run starts from its own copy. A full check stores the digests it reads, and
            // with a shared cache the next quick check would no longer accept the changed files.
            HashCache run = cache;
            auto plan = plan_libraries(index, windows_x64(), data(), run, depth);
            ASSERT_TRUE(plan);
            std::vector<std::string> got;
            for (const auto& j : plan->jobs) got.push_back(j.cache_key);
            EXPECT_EQ(got, want) << "list "
                                 << (list == &libs       ? "as given"
                                     : list == &reversed ? "reversed"
                                     : list == &sorted   ? "sorted"
                                                         : "below libraries/")
                                 << ", full " << (depth == CheckDepth::Full);
            if (depth == CheckDepth::Quick) {
                // Checked apart from holds_alone: if the helper and the planner both missed the
                // cache entries, the two lists would still agree.
                for (const auto& p : vouched)
                    EXPECT_EQ(std::count(got.begin(), got.end(), p), 0) << p << " vouched for by the cache";
            }
        }
    }
}

AssetObject object(std::string_view content) { return {sha1_hex(content), content.size()}; }

// An object lies in a folder named by the first two digits of its hash, so a hash starting with
// "ab" goes below assets/objects/ab/ under its full name.
std::string object_path(std::string_view content) {
    const auto h = sha1_hex(content);
    return "assets/objects/" + h.substr(0, 2) + "/" + h;
}

// The linked folders lead to files with the right contents, so following a link would give no job
// for them. All three files of each are expected, which shows that the second and third look
// refuse the link as the first one does.
TEST_F(Planners, AFolderLinkOnTheWayIsNeverLookedThroughWhileFoldersAreKeptOpen) {
    // Three files per folder: the first look opens a folder once, the later
    // ones use the folder kept open.
    std::vector<Library> libs;
    for (const char* folder : {"libraries/real", "libraries/linked", "libraries/deep/linked"}) {
        for (const char* name : {"a.jar", "b.jar", "c.jar"}) {
            put(fmt::format("outside/{}", name), name);
            libs.push_back(library(fmt::format("{}/{}", folder, name), name));
            if (std::string_view(folder) == "libraries/real") put(fmt::format("{}/{}", folder, name), name);
        }
    }
    // Only the parent is made as a real folder; its entry "linked" becomes a link below, so one
    // link is met directly under "libraries" and one a level deeper.
    fs::create_directories(root() / "libraries/deep");
    fs::create_directory_symlink(root() / "outside", root() / "libraries/linked");
    fs::create_directory_symlink(root() / "outside", root() / "libraries/deep/linked");
    put("versions/c.jar", "c");
    const auto index = java_index(libs, ref("versions/c.jar", "c"));
    for (CheckDepth depth : {CheckDepth::Quick, CheckDepth::Full}) {
        auto plan = plan_libraries(index, windows_x64(), data(), cache_, depth);
        ASSERT_TRUE(plan);
        EXPECT_EQ(urls(*plan), (std::vector<std::string>{"libraries/linked/a.jar", "libraries/linked/b.jar",
                                                         "libraries/linked/c.jar", "libraries/deep/linked/a.jar",
                                                         "libraries/deep/linked/b.jar", "libraries/deep/linked/c.jar"}))
            << "full " << (depth == CheckDepth::Full);
    }
}

TEST_F(Planners, AssetsSharingAHashGiveOneJob) {
    AssetObjects objects{
        {"a/one.ogg", object("sound")}, {"b/two.ogg", object("sound")}, {"c/icon.png", object("icon")}};
    // The wrong size is given to the later name. The job's size of 5, the length of "sound", shows
    // that the entry of "a/one.ogg" was used.
    objects["b/two.ogg"].size = 999;  // the first name in byte order decides the size
    auto plan = plan_assets(objects, data(), CheckDepth::Quick);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->jobs.size(), 2u);
    // Objects are not kept in the cache.
    EXPECT_EQ(plan->jobs[0].cache_key, "");
    EXPECT_EQ(plan->jobs[1].cache_key, "");
    const auto& job = plan->jobs[0];
    EXPECT_EQ(job.url, object_path("sound"));
    EXPECT_EQ(job.path(), root() / object_path("sound"));
    EXPECT_EQ(job.sha256, "");
    EXPECT_EQ(job.sha1, sha1_hex("sound"));
    EXPECT_EQ(job.size, 5u);
    EXPECT_EQ(plan->jobs[1].url, object_path("icon"));
}

TEST_F(Planners, EachDistinctHashIsOneJobWhereverItsRepeatsStand) {
    // 600 names over 150 contents, repeats near and far apart; a third of
    // the objects in place.
    AssetObjects objects;
    std::vector<std::string> want;
    std::set<std::string> seen;
    for (int i = 0; i < 600; ++i) {
        // 7 shares no factor with 150, so each run of 150 names meets each content once, and i /
        // 150 shifts the next run by one. Content 1 comes at i = 43 (301 % 150) and again at i =
        // 150 (1051 % 150).
        const std::string content = fmt::format("content {}", (i * 7 + i / 150) % 150);
        // Padding to four digits makes the byte order of the names the order of i; without it
        // "n10" would come before "n2" and the expected list would be out of order.
        objects[fmt::format("n{:04}", i)] = object(content);
        if (!seen.insert(content).second) continue;
        // Each third new content is written to disk, which leaves 50 objects in place and 100 to
        // be fetched, listed by first appearance.
        if (seen.size() % 3 == 0) put(object_path(content), content);
        else want.push_back(object_path(content));
    }
    ASSERT_EQ(seen.size(), 150u);
    for (CheckDepth depth : {CheckDepth::Quick, CheckDepth::Full})
        EXPECT_EQ(urls(plan_assets(objects, data(), depth).value()), want) << "full " << (depth == CheckDepth::Full);
}

TEST_F(Planners, AssetOfTheRightSizeButWrongContentPassesNormalModeOnly) {
    // A quick check of an object looks at its kind and length alone, so five wrong bytes in place
    // of five right ones pass until a full check reads them.
    put(object_path("right"), "wrong");  // same length
    put(object_path("short"), "shorter!");
    put(object_path("fine"), "fine");
    fs::create_directories(root() / object_path("dir"));
    const AssetObjects objects{{"a", object("right")},
                               {"b", object("short")},
                               {"c", object("fine")},
                               {"d", object("dir")},
                               {"e", object("missing")}};
    EXPECT_EQ(urls(plan_assets(objects, data(), CheckDepth::Quick).value()),
              (std::vector<std::string>{object_path("short"), object_path("dir"), object_path("missing")}));
    EXPECT_EQ(urls(plan_assets(objects, data(), CheckDepth::Full).value()),
              (std::vector<std::string>{object_path("right"), object_path("short"), object_path("dir"),
                                        object_path("missing")}));
    // A hash written in capitals matches the file's lowercase digest.
    put("assets/objects/" + upper(sha1_hex("cap")).substr(0, 2) + "/" + upper(sha1_hex("cap")), "cap");
    // The file was written under the capital spelling, folder included, so an empty plan shows two
    // things: the path uses the hash as the index spells it, and the digest comparison ignores
    // case.
    const AssetObjects capitals{{"x", {upper(sha1_hex("cap")), 3}}};
    EXPECT_TRUE(plan_assets(capitals, data(), CheckDepth::Full)->jobs.empty());
}

TEST_F(Planners, EachObjectIsLookedAtInItsOwnFolderNeverThroughALink) {
    // Contents whose hashes share their first two digits, three to a
    // folder, and five folders whose names share their first digit.
    std::map<std::string, std::vector<std::string>> by_folder;
    // Goes on until there are five folders with at least three contents each; a folder that has
    // three takes no more.
    for (int i = 0; by_folder.size() < 5 ||
                    std::any_of(by_folder.begin(), by_folder.end(), [](const auto& f) { return f.second.size() < 3; });
         ++i) {
        const std::string content = fmt::format("object {}", i);
        if (sha1_hex(content)[0] != 'a') continue;
        auto& group = by_folder[sha1_hex(content).substr(0, 2)];
        if (group.size() < 3) group.push_back(content);
        // A sixth folder pushes out the last one in order, which may be the one just added to.
        // That is why the content is stored before this line and the group is not used after it.
        if (by_folder.size() > 5) by_folder.erase(std::prev(by_folder.end()));
    }
    ASSERT_EQ(by_folder.size(), 5u);
    // References to map values stay valid while the iterator moves on, and the map is not changed
    // from here.
    auto folder = by_folder.begin();
    const auto& real = (folder++)->second;    // a real folder holding two of its three objects
    const auto& linked = (folder++)->second;  // a link to a folder that holds all three
    const auto& missing = (folder++)->second;
    const auto& file = (folder++)->second;   // a file where the folder goes
    const auto& whole = (folder++)->second;  // a real folder holding all three
    const auto folder_of = [](const std::string& content) {
        return "assets/objects/" + sha1_hex(content).substr(0, 2);
    };
    // The second object is left out, so a real folder that is otherwise fine gives exactly one
    // job.
    put(object_path(real[0]), real[0]);
    put(object_path(real[2]), real[2]);
    for (const auto& c : whole) put(object_path(c), c);
    for (const auto& c : linked) put("outside/" + sha1_hex(c), c);
    fs::create_directories(root() / "assets/objects");
    fs::create_directory_symlink(root() / "outside", root() / folder_of(linked[0]));
    put(folder_of(file[0]), "not a folder");
    AssetObjects objects;
    // The names "00" to "14" follow the order of the groups, and the expected list below is built
    // in that same order.
    for (const auto* group : {&real, &linked, &missing, &file, &whole})
        for (const auto& c : *group) objects[fmt::format("{:02}", objects.size())] = object(c);
    std::vector<std::string> want{object_path(real[1])};
    for (const auto* group : {&linked, &missing, &file})
        for (const auto& c : *group) want.push_back(object_path(c));
    for (CheckDepth depth : {CheckDepth::Quick, CheckDepth::Full}) {
        auto plan = plan_assets(objects, data(), depth);
        ASSERT_TRUE(plan);
        EXPECT_EQ(urls(*plan), want) << "full " << (depth == CheckDepth::Full);
        // Something stands where these two folders must go, so each is listed for clearing, once
        // and not once per object. The missing folder is not listed, as nothing is in its way.
        EXPECT_EQ(plan->clearings, (std::vector<fs::path>{root() / folder_of(linked[0]), root() / folder_of(file[0])}));
    }
}

TEST_F(Planners, AssetHashesThatCannotNameAnObjectAreRefused) {
    const std::string good = sha1_hex("x");
    // Lengths 0, 1, 2, 39 and 41 are wrong by count alone. The entries with "g", with "ab/" and of
    // forty dots are exactly 40 characters long, so they are refused for their characters.
    for (const std::string& bad :
         {std::string{}, std::string("a"), std::string("ab"), good.substr(1), good + "0", "g" + good.substr(1),
          std::string("../../../../../../../../../../../etc/passwd"), "ab/" + good.substr(3), std::string(40, '.')}) {
        // The first object is valid, yet the plan as a whole fails: one bad hash is not skipped
        // over.
        const AssetObjects objects{{"a", object("x")}, {"b", {bad, 1}}};
        auto plan = plan_assets(objects, data(), CheckDepth::Quick);
        ASSERT_FALSE(plan) << bad;
        EXPECT_EQ(plan.error(), (PlanError{PlanError::Kind::UnsafePath, "небезопасный путь: " + bad}));
    }
}

TEST(RememberDownloads, CheckedFilesGoIntoTheCacheWithTheirLengthTimeAndLowerCaseDigest) {
    TempDir dir;
    write_file(dir / "a.jar", "aaaa");
    write_file(dir / "asset", "bb");
    write_file(dir / "no-digest", "c");
    fs::create_directories(dir / "folder");
    write_file(dir / "outside", "o");
    fs::create_symlink(dir / "outside", dir / "link");
    // This is not the digest of "aaaa". Finding it in the cache, in lowercase, shows that the
    // digest is taken from the job and the file is not hashed again.
    const std::string upper(64, 'A');
    const Root root = Root::open(dir.path()).value();
    // Each file looked at below the root, none through a link.
    const auto job = [&](const char* name, std::string sha256, std::string sha1, std::uint64_t size, std::string key) {
        // The job keeps a pointer to the root, which therefore has to outlive the list of jobs.
        return DownloadJob{.url = name,
                           .sha256 = std::move(sha256),
                           .sha1 = std::move(sha1),
                           .size = size,
                           .cache_key = std::move(key),
                           .root = &root,
                           .place = fixed_path(name)};
    };
    // Only the first job can be remembered. The asset has neither a SHA-256 nor a key, the next
    // has a key but no digest, and the last three name a file that is absent, a folder and a link.
    std::vector<DownloadJob> jobs = {job("a.jar", upper, {}, 4, "a.jar"),      job("asset", {}, "ff", 2, ""),
                                     job("no-digest", {}, {}, 1, "no-digest"), job("gone", upper, {}, 1, "gone"),
                                     job("folder", upper, {}, 1, "folder"),    job("link", upper, {}, 1, "link")};
    HashCache cache;
    // An entry from before the download must be replaced, since its length, time and digest
    // describe the file that was there earlier.
    cache.entries["a.jar"] = {1, 1, "old"};
    remember_downloads(cache, jobs);
    ASSERT_EQ(cache.entries.size(), 1u);
    EXPECT_TRUE(cache.changed);
    const auto meta = file_meta(root, fixed_path("a.jar"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(cache.entries["a.jar"], (CacheEntry{4, meta->mtime_millis, std::string(64, 'a')}));
}

}  // namespace
}  // namespace orvalis::core
