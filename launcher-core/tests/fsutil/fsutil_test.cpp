/*
 * Runs the two relative-path checks over tables of spellings, then writes real files through a
 * Root to look at content, mode bits and leftovers. Hand-written tables pin down
 * checked_relative_path, and checked_relative_view is then compared with it path by path, so the
 * tables are where a change of rule has to show first. An accepted path comes back as one
 * canonical text, a refused one as an error that quotes it. The writer tests work in a folder
 * named after the process id and delete it at their end.
 */
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {
namespace {

TEST(CheckedRelativePath, RefusesEveryEscapingForm) {
    // Some literals are cut in two right after a hex escape. Such an escape takes in every hex
    // digit that follows, so "\x85b" would be read as one escape, while the cut keeps the bytes C2
    // 85 and then a plain "b".
    const char* refused[] = {"",
                             "/etc/passwd",
                             "..",
                             "a/../../b",
                             "../x",
                             "a/..",
                             "C:x",
                             "c:\\x",
                             "a\\b",
                             "a\tb",
                             "a\nb",
                             "a\x7f",
                             "mods/a\xC2\x85"
                             "b.jar",
                             "mods/\xC2\x9B"
                             "31mx.jar"};
    for (const char* p : refused) {
        auto r = checked_relative_path(p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(error_text(r.error()), std::string("небезопасный путь: ") + p);
    }
    // The length is given by hand because a view made from the pointer alone would stop at the NUL
    // and check just "a", which is accepted.
    EXPECT_FALSE(checked_relative_path(std::string_view("a\0b", 3)));
    // Two dots are refused only as a whole part: "..a" and "a.." are ordinary names. The bytes C2
    // A0 lie just past the refused range C2 80 to C2 9F.
    const char* accepted[] = {"a",
                              "a/b/c.jar",
                              "..a/b",
                              "a/..b",
                              ".hidden",
                              "a/./b",
                              "libraries/org/x-1.0.jar",
                              "mods/\xC2\xA0nbsp.jar",
                              "моды/ж.jar"};
    for (const char* p : accepted) EXPECT_TRUE(checked_relative_path(p)) << p;
}

TEST(CheckedRelativePath, OneFileHasOneSpelling) {
    // Empty and "." parts drop out, and so does a closing slash. "a/.//./b/." splits into a, .,
    // empty, ., b, . and leaves "a/b", while the dots in "..a/.b/c." belong to longer names and
    // stay.
    const std::pair<const char*, const char*> forms[] = {
        {"config/demo.cfg", "config/demo.cfg"},
        {"config/./demo.cfg", "config/demo.cfg"},
        {"config//demo.cfg", "config/demo.cfg"},
        {"./config/demo.cfg", "config/demo.cfg"},
        {"config/demo.cfg/", "config/demo.cfg"},
        {"a/.//./b/.", "a/b"},
        {"..a/.b/c.", "..a/.b/c."},
    };
    for (const auto& [given, canonical] : forms) EXPECT_EQ(checked_relative_path(given)->text(), canonical) << given;
    // Nothing left to name a file by.
    for (const char* p : {".", "./", "./.", ".//."}) {
        auto r = checked_relative_path(p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(error_text(r.error()), std::string("небезопасный путь: ") + p);
    }
}

// The view form answers every path as the general check does: the same
// refusal text, or the same canonical text; a path already canonical is not
// copied (the view points into it), any other keeps its own form.
void expect_view_as_general(std::string_view given) {
    const auto general = checked_relative_path(given);
    const auto view = checked_relative_view(given);
    // A fatal assertion returns from this helper alone, so the calling loop goes on with its next
    // path. PrintToString escapes control bytes, which would garble the message if printed raw.
    ASSERT_EQ(general.has_value(), view.has_value()) << ::testing::PrintToString(std::string(given));
    if (!general) {
        EXPECT_EQ(error_text(view.error()), error_text(general.error()));
        return;
    }
    EXPECT_EQ(view->text(), general->text()) << ::testing::PrintToString(std::string(given));
    EXPECT_EQ(view->path().text(), general->text());
    // Equal text would not tell a copy from a view, so the address is compared as well. The size
    // matters too: "a" taken from the front of "a/" does not count as the given text.
    const bool points_into_given = view->text().data() == given.data() && view->text().size() == given.size();
    EXPECT_EQ(points_into_given, general->text() == given) << ::testing::PrintToString(std::string(given));
}

TEST(CheckedRelativeView, EveryPathReadsAsTheGeneralCheckReadsIt) {
    const std::string long_plain = std::string(4095, 'a') + "b";
    std::string long_parts;
    while (long_parts.size() < 4096) long_parts += "dir/";
    // Four-byte pieces reach 4096 exactly after 1024 rounds, so nothing is cut here and the text
    // ends in a slash. Its canonical form is therefore one byte shorter and cannot be the given
    // text.
    long_parts.resize(4096);
    const std::string rows[] = {
        "a", "a/b/c.jar", "small/00/file-00000.bin", "..a/b", "a/..b", ".hidden", "a.", "a/b.", "...",
        // respelled
        "a/./b", "a//b", "./a", "a/", "a/.", "a/.//./b/.", "//a",
        // refused
        "", ".", "./", "..", "a/..", "../a", "a/../b", "/a", "/", "C:x", "c:\\x", "z:", "1:x", "a\\b", "\\a",
        std::string("a\0b", 3), "a\tb", "a\nb", "a\x1f", "a\x7f", "\x7f",
        // UTF-8, C1 controls (C2 80-9F) refused, other C2 characters kept, bidi controls as any character
        "моды/ж.jar", "mods/\xC2\x85x.jar", "\xC2\x9B", "x\xC2\x80", "mods/\xC2\xA0nbsp.jar", "\xC2\xBF/\xC2\xA9",
        "\xC2", "a/\xC2",
        "x/\xE2\x80\xAE"
        "gpj.exe",
        "\xE2\x81\xA6"
        "a\xE2\x81\xA9",
        "\xD8\x9C"
        "b",
        // not UTF-8: the check looks at bytes only
        "\xff", "a/\xfe\xff/b", "\xc3", "\xc3(", "\xed\xa0\x80", "\xc0\xaf", "\x80",
        // 4,096-byte paths
        long_plain, long_parts, long_plain + "/", long_parts + "/../x", "./" + long_plain, long_plain + "\x7f"};
    for (const auto& given : rows) expect_view_as_general(given);
    // Every path of up to four bytes from the bytes the check tells apart.
    const char alphabet[] = {'a', '.', '/', '\\', ':', '\x1f', '\x7f', '\0', '\xC2', '\x85', '\xA0'};
    std::string given;
    // A lambda cannot name itself, so it is handed itself as the first argument. Checking before
    // the depth test covers the shorter paths too, from the empty one on: 1 + 11 + 121 + 1331 +
    // 14641 = 16105 paths.
    const auto all = [&](auto&& self, std::size_t left) -> void {
        expect_view_as_general(given);
        if (left == 0) return;
        for (const char c : alphabet) {
            given.push_back(c);
            self(self, left - 1);
            given.pop_back();
        }
    };
    all(all, 4);
}

TEST(CheckedRelativeView, ItsOwnFormOutlivesTheTextAndSurvivesCopiesAndMoves) {
    // Deliberately not canonical, so the view has to keep its own form: 107 bytes shrink to 104
    // once the second slash and the "./" are gone.
    std::string text = "a//b/./" + std::string(100, 'c');
    auto view = checked_relative_view(text);
    ASSERT_TRUE(view);
    text.assign(text.size(), 'x');  // the given text changes: the own form is not in it
    RelPathView copy = *view;
    RelPathView moved = std::move(*view);
    std::vector<RelPathView> many;
    for (int i = 0; i < 100; ++i) many.push_back(copy);  // grows: every copy moves on the way
    const std::string expected = "a/b/" + std::string(100, 'c');
    EXPECT_EQ(copy.text(), expected);
    EXPECT_EQ(moved.text(), expected);
    for (const auto& v : many) EXPECT_EQ(v.text(), expected);
    // Both sides already hold a form of their own, so this covers assignment over a live value,
    // which the constructions above do not.
    copy = moved;
    moved = many.front();
    EXPECT_EQ(copy.text(), expected);
    EXPECT_EQ(moved.path().text(), expected);
}

TEST(WriteAtomic, ReplacesWholeAndKeepsModeOfSecrets) {
    auto dir = fs::temp_directory_path() / ("orvalis-fsutil-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto target = dir / "session.bin";
    const Root root = Root::open(dir).value();
    ASSERT_TRUE(root.write_atomic(fixed_path("session.bin"), "old", 0644));
    // The second write asks for a narrower mode than the file already has. The 0600 expected below
    // shows that the replaced file's 0644 is not carried over.
    ASSERT_TRUE(root.write_atomic(fixed_path("session.bin"), "secret", 0600));
    EXPECT_EQ(testing::read_file_text(target), "secret");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(root.write_atomic(fixed_path("manifest.json"), "{}"));
    EXPECT_EQ(testing::read_file_text(dir / "manifest.json"), "{}");
    // The two entries are session.bin and manifest.json; a temporary file left by one of the three
    // writes would be a third.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);

    fs::remove_all(dir);
}

// Follows links, as stat does. If stat fails, the expectation reports it and the zeroed struct
// makes the result 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(WriteAtomic, ModeIsTheOneAskedForNarrowedByTheUmaskNeverAStaleTemporarysMode) {
    auto dir = fs::temp_directory_path() / ("orvalis-fsutil-mode-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto target = dir / "session.bin";
    auto tmp = dir / "session.bin.tmp";
    // Left behind by an earlier version's failed write, readable by everyone.
    std::ofstream(tmp) << "old";
    // A file made by ofstream has its mode cut by the umask; chmod is not subject to it, so the
    // stale file really gets 0666.
    ASSERT_EQ(::chmod(tmp.c_str(), 0666), 0);
    const Root root = Root::open(dir).value();
    ASSERT_TRUE(root.write_atomic(fixed_path("session.bin"), "secret", 0600));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(tmp), 0666u) << "a foreign entry at an old temporary name is not touched";

    // The umask belongs to the whole process, so it is put back before the result is asserted: a
    // failed assertion leaves the test at once and would keep 077 for later tests.
    const mode_t before = ::umask(077);
    auto settings = root.write_atomic(fixed_path("settings.json"), "{}");
    ::umask(before);
    ASSERT_TRUE(settings);
    EXPECT_EQ(mode_of(dir / "settings.json"), 0600u) << "the user's umask holds";
    fs::remove_all(dir);
}

TEST(OpenCreated, FailuresCarryWhatMkdirWouldAnswer) {
    auto r = Root::open_created("/etc/passwd/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Not a directory (os error 20)");
    // Here the last part itself is the file, and the answer is still ENOTDIR. make_dirs differs:
    // it answers EEXIST for a file at that place.
    auto taken = Root::open_created("/etc/passwd");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "Not a directory (os error 20)");
    EXPECT_TRUE(Root::open_created("/etc")) << "an existing folder is no error";
}

}  // namespace
}  // namespace orvalis::core
