#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

namespace orvalis::core {
namespace {

TEST(CheckedRelativePath, RefusesEveryEscapingForm) {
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
    EXPECT_FALSE(checked_relative_path(std::string_view("a\0b", 3)));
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

TEST(WriteAtomic, ReplacesWholeAndKeepsModeOfSecrets) {
    auto dir = fs::temp_directory_path() / ("orvalis-fsutil-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto target = dir / "session.bin";
    const Root root = Root::open(dir).value();
    ASSERT_TRUE(root.write_atomic(fixed_path("session.bin"), "old", 0644));
    ASSERT_TRUE(root.write_atomic(fixed_path("session.bin"), "secret", 0600));
    EXPECT_EQ(testing::read_file_text(target), "secret");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(root.write_atomic(fixed_path("manifest.json"), "{}"));
    EXPECT_EQ(testing::read_file_text(dir / "manifest.json"), "{}");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);

    fs::remove_all(dir);
}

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
    ASSERT_EQ(::chmod(tmp.c_str(), 0666), 0);
    const Root root = Root::open(dir).value();
    ASSERT_TRUE(root.write_atomic(fixed_path("session.bin"), "secret", 0600));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(tmp), 0666u) << "a foreign entry at an old temporary name is not touched";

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
    auto taken = Root::open_created("/etc/passwd");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "Not a directory (os error 20)");
    EXPECT_TRUE(Root::open_created("/etc")) << "an existing folder is no error";
}

}  // namespace
}  // namespace orvalis::core
