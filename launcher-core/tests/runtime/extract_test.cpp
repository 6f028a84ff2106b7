#include "runtime/extract.hpp"

#include "fsutil/root.hpp"

#include "testing/archive_writer.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;

// The archive at a full path unpacked into the folder `dest`, both opened
// as roots the way the runtime step opens them.
std::expected<void, RuntimeError> extract_file(const fs::path& archive, ArchiveKind kind, const fs::path& dest,
                                               const ExecutableSet& exec = {}) {
    auto from = Root::open(archive.parent_path());
    auto into = Root::open(dest);
    if (!from || !into) return std::unexpected(OsError::from_errno(ENOENT));
    return extract_archive(*from, fixed_path(archive.filename().string()), kind, *into, exec);
}
using testing::ArchiveFormat;
using testing::ArchiveItem;

TEST(EntryName, SafeNamesBecomeRelativePaths) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"bin/java", "bin/java"},
        {"./bin//java", "bin/java"},
        {"bin\\server\\jvm.dll", "bin/server/jvm.dll"},
        {"lib/../bin/java", "bin/java"},
        {"a/b/../../c", "c"},
        {"a\\b\\..\\c", "a/c"},
        {"dir/", "dir"},
        {"ab:c", "ab:c"},
        {"...", "..."},
        {".", ""},
        {"a/..", ""},
        {"", ""},
    };
    for (auto [name, rel] : cases) {
        auto r = entry_relative_path(name);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(*r, rel) << name;
    }
}

TEST(EntryName, UnsafeNamesAreRefusedAsGiven) {
    const std::string_view cases[] = {
        "../x",
        "a/../../x",
        "..\\x",
        "a\\..\\..\\x",
        "/etc/passwd",
        "\\x",
        "\\\\server\\share\\x",
        "//server/share/x",
        "C:/x",
        "c:x",
        "C:\\x",
        "a/D:/x",
        std::string_view("a\0b", 3),
        "./../x",
    };
    for (auto name : cases) {
        auto r = entry_relative_path(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(error_text(r.error()), name);
    }
}

TEST(ArchiveKind, OnlyALowerCaseZipExtensionMeansZip) {
    const std::pair<std::string_view, ArchiveKind> cases[] = {
        {"jre.zip", ArchiveKind::Zip},      {".zip", ArchiveKind::Zip},         {"jre.ZIP", ArchiveKind::TarGz},
        {"jre.Zip", ArchiveKind::TarGz},    {"jre.tar.gz", ArchiveKind::TarGz}, {"zip", ArchiveKind::TarGz},
        {"jre.zip.gz", ArchiveKind::TarGz}, {"", ArchiveKind::TarGz},
    };
    for (auto [segment, kind] : cases) EXPECT_EQ(archive_kind(segment), kind) << segment;
}

class ExtractFixture : public ::testing::Test {
protected:
    void SetUp() override {
        old_umask_ = ::umask(022);
        fs::create_directories(dest);
    }
    void TearDown() override { ::umask(old_umask_); }

    fs::path write(const std::vector<ArchiveItem>& items, ArchiveFormat format) {
        const fs::path p = tmp / "archive.bin";
        testing::write_file(p, testing::build_archive(format, items));
        return p;
    }
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // Every path below the temporary folder, relative to it.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(tmp.path()); it != fs::recursive_directory_iterator(); ++it)
            out.push_back(fs::relative(it->path(), tmp.path()).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::TempDir tmp;
    fs::path dest = tmp / "staging";
    mode_t old_umask_ = 022;
};

class Extract : public ExtractFixture, public ::testing::WithParamInterface<ArchiveFormat> {
protected:
    ArchiveKind kind() const { return GetParam() == ArchiveFormat::Zip ? ArchiveKind::Zip : ArchiveKind::TarGz; }
    std::expected<void, RuntimeError> extract(const std::vector<ArchiveItem>& items, const ExecutableSet& exec = {}) {
        return extract_file(write(items, GetParam()), kind(), dest, exec);
    }
};

TEST_P(Extract, WritesRegularFilesOnlyAndNeverFolderEntriesOrLinks) {
    std::vector<ArchiveItem> items{
        ArchiveItem::folder("bin/"),
        ArchiveItem::file("bin/java", "#!/bin/sh\necho java\n", 0755),
        ArchiveItem::file("lib/server/libjvm.so", "elf"),
        ArchiveItem::file("lib/a/b/c.txt", "deep"),
        ArchiveItem::file("lib/../conf/x.cfg", "climbs but stays"),
        ArchiveItem::file("./lib//dup.txt", "dots"),
        ArchiveItem::folder("empty/"),
        ArchiveItem::symlink("bin/link", "java"),
        ArchiveItem::symlink("escape", "/etc"),
    };
    // ZIP has no hard links: the writer would store an empty file.
    if (GetParam() != ArchiveFormat::Zip) items.push_back(ArchiveItem::hardlink("bin/hard", "bin/java"));
    auto r = extract(items);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(tree(), (std::vector<std::string>{"archive.bin", "staging", "staging/bin", "staging/bin/java",
                                                "staging/conf", "staging/conf/x.cfg", "staging/lib", "staging/lib/a",
                                                "staging/lib/a/b", "staging/lib/a/b/c.txt", "staging/lib/dup.txt",
                                                "staging/lib/server", "staging/lib/server/libjvm.so"}));
    EXPECT_EQ(testing::read_file_text(dest / "bin/java"), "#!/bin/sh\necho java\n");
    EXPECT_EQ(testing::read_file_text(dest / "lib/a/b/c.txt"), "deep");
    EXPECT_EQ(testing::read_file_text(dest / "conf/x.cfg"), "climbs but stays");
}

TEST_P(Extract, ModesComeFromTheManifestOrTheTarOwnerExecuteBitAndNothingElse) {
    auto r = extract(
        {
            ArchiveItem::file("bin/java", "j", 0755),
            ArchiveItem::file("bin/jspawnhelper", "h", 0644),
            ArchiveItem::file("bin/suid", "s", 04777),
            ArchiveItem::file("bin/group-exec", "g", 0654),
            ArchiveItem::file("lib/data", "d", 0600),
        },
        ExecutableSet{"bin/jspawnhelper"});
    ASSERT_TRUE(r) << r.error().text();
    const bool tar = GetParam() != ArchiveFormat::Zip;
    EXPECT_EQ(mode_of(dest / "bin/java"), tar ? 0755u : 0644u);
    EXPECT_EQ(mode_of(dest / "bin/jspawnhelper"), 0755u);
    EXPECT_EQ(mode_of(dest / "bin/suid"), tar ? 0755u : 0644u);
    EXPECT_EQ(mode_of(dest / "bin/group-exec"), 0644u);
    EXPECT_EQ(mode_of(dest / "lib/data"), 0644u);
}

TEST_P(Extract, AnUnsafeNameFailsAndNothingLandsOutsideTheFolder) {
    const std::string outside = (tmp / "outside").string();
    const std::string names[] = {"../evil",         "a/../../evil", "..\\evil",
                                 outside + "/evil", "C:/evil",      "\\\\share\\x\\evil"};
    for (const auto& name : names) {
        auto r = extract({ArchiveItem::file("ok.txt", "fine"), ArchiveItem::file(name, "bad")});
        ASSERT_FALSE(r) << name;
        // As stored, also where the ZIP reader hands "\\" over as "/".
        EXPECT_EQ(r.error().text(), "архив рантайма повреждён: небезопасный путь: " + name);
        EXPECT_FALSE(fs::exists(tmp / "evil")) << name;
        EXPECT_FALSE(fs::exists(tmp / "outside")) << name;
    }
}

TEST_P(Extract, AMissingArchiveIsAFileError) {
    auto r = extract_file(tmp / "absent", kind(), dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "io: No such file or directory (os error 2)");
}

INSTANTIATE_TEST_SUITE_P(Formats, Extract, ::testing::Values(ArchiveFormat::TarGz, ArchiveFormat::Zip),
                         [](const auto& tp) { return tp.param == ArchiveFormat::Zip ? "Zip" : "TarGz"; });

class ExtractMisread : public ExtractFixture {};

TEST_F(ExtractMisread, AnArchiveOfAnotherKindFailsAsDamaged) {
    const std::vector<ArchiveItem> items{ArchiveItem::file("bin/java", "j", 0755)};
    struct Case {
        ArchiveFormat written;
        ArchiveKind read_as;
    };
    for (auto [written, read_as] :
         {Case{ArchiveFormat::Zip, ArchiveKind::TarGz}, Case{ArchiveFormat::Tar, ArchiveKind::TarGz},
          Case{ArchiveFormat::TarGz, ArchiveKind::Zip}}) {
        auto r = extract_file(write(items, written), read_as, dest);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with("архив рантайма повреждён: ")) << r.error().text();

        EXPECT_FALSE(fs::exists(dest / "bin/java"));
    }
    testing::write_file(tmp / "garbage", "this is not an archive at all");
    auto r = extract_file(tmp / "garbage", ArchiveKind::TarGz, dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "архив рантайма повреждён: Unrecognized archive format");
    r = extract_file(write(items, ArchiveFormat::Tar), ArchiveKind::TarGz, dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "архив рантайма повреждён: not gzip-compressed data");
}

TEST_F(ExtractMisread, AnArchiveCutShortFailsWhereTheCutIsFound) {
    const std::string bytes = testing::build_archive(
        ArchiveFormat::TarGz,
        {ArchiveItem::file("lib/a", "first"), ArchiveItem::file("lib/big", testing::noise(200000))});
    // Inside the big file's data: reading the entry fails.
    testing::write_file(tmp / "cut.tar.gz", bytes.substr(0, bytes.size() / 2));
    auto r = extract_file(tmp / "cut.tar.gz", ArchiveKind::TarGz, dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "io: truncated gzip input");
    EXPECT_EQ(testing::read_file_text(dest / "lib/a"), "first");
    // Inside the gzip header: the archive cannot be read at all.
    testing::write_file(tmp / "cut.tar.gz", bytes.substr(0, 5));
    r = extract_file(tmp / "cut.tar.gz", ArchiveKind::TarGz, dest);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("архив рантайма повреждён: ")) << r.error().text();
}

}  // namespace
}  // namespace orvalis::core
