#include "fsutil/fsutil.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvalis::core {
namespace {

TEST(CheckedRelativePath, RefusesEveryEscapingForm) {
    const char* refused[] = {"", "/etc/passwd", "..", "a/../../b", "../x", "a/..", "C:x", "c:\\x", "a\\b",
                             "a\tb", "a\nb", "a\x7f"};
    for (const char* p : refused) {
        auto r = checked_relative_path(p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(), std::string("небезопасный путь: ") + p);
    }
    EXPECT_FALSE(checked_relative_path(std::string_view("a\0b", 3)));
    const char* accepted[] = {"a", "a/b/c.jar", "..a/b", "a/..b", ".hidden", "a/./b", "libraries/org/x-1.0.jar"};
    for (const char* p : accepted) EXPECT_TRUE(checked_relative_path(p)) << p;
}

TEST(WriteViaTemp, ReplacesWholeAndKeepsModeOfSecrets) {
    auto dir = fs::temp_directory_path() / ("orvalis-fsutil-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto target = dir / "session.bin";
    ASSERT_TRUE(write_via_temp(target, dir / "session.bin.tmp", "old", 0644));
    ASSERT_TRUE(write_via_temp(target, dir / "session.bin.tmp", "secret", 0600));
    EXPECT_EQ(*read_file(target), "secret");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir / "session.bin.tmp"));

    ASSERT_TRUE(write_atomic(dir / "manifest.json", "{}"));
    EXPECT_EQ(*read_file(dir / "manifest.json"), "{}");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);

    auto missing = read_file(dir / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
    fs::remove_all(dir);
}

TEST(CreateDirs, EmptyPathIsTheCurrentDirectoryAndNotADirectoryIsReported) {
    EXPECT_TRUE(create_dirs(""));
    auto r = create_dirs("/etc/passwd/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace orvalis::core
