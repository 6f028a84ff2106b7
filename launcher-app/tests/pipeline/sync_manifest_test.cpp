#include "pipeline/sync_server.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using testing_support::SyncServerTest;

using SyncManifest = SyncServerTest;

struct Stamp {
    bool regular = false;
    ino_t inode = 0;
    std::int64_t mtime_ns = 0;
};

Stamp stamp_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    return {S_ISREG(st.st_mode), st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The installed manifest is compared with the one the index makes, piece by
// piece as it is written: only the same bytes and nothing after them leave
// the file as it is; any other content, or a link there (even to the same
// bytes), is replaced by the manifest itself.
TEST_F(SyncManifest, OnlyTheSameBytesLeaveTheInstalledManifestAsItIs) {
    // Enough listed files for a manifest of several pieces.
    for (int i = 0; i < 1200; ++i) files.emplace_back(fmt::format("many/f{:04}.txt", i), std::to_string(i));
    publish();
    ASSERT_TRUE(sync());
    const fs::path at = data / "instances" / client / "manifest.json";
    const std::string manifest = orvalis::testing::read_file_text(at);
    ASSERT_GT(manifest.size(), 2u * 64 * 1024);
    const auto changed_at = [&](std::size_t i) {
        std::string s = manifest;
        s[i] = s[i] == 'x' ? 'y' : 'x';
        return s;
    };
    const fs::path copy = data / "copy.json";
    struct Row {
        const char* what;
        std::function<void()> make;
        bool kept;
    };
    const auto put = [&](std::string text) { return [&, text] { orvalis::testing::write_file(at, text); }; };
    const Row rows[] = {
        {"the same bytes", [] {}, true},
        {"a byte changed at the start", put(changed_at(0)), false},
        {"a byte changed before 64 KiB", put(changed_at(64 * 1024 - 1)), false},
        {"a byte changed after 64 KiB", put(changed_at(64 * 1024 + 1)), false},
        {"the last byte changed", put(changed_at(manifest.size() - 1)), false},
        {"one byte short", put(manifest.substr(0, manifest.size() - 1)), false},
        {"one byte more", put(manifest + "\n"), false},
        {"the text twice", put(manifest + manifest), false},
        {"empty", put(""), false},
        {"missing", [&] { fs::remove(at); }, false},
        {"a link to the same bytes",
         [&] {
             orvalis::testing::write_file(copy, manifest);
             fs::remove(at);
             fs::create_symlink(copy, at);
         },
         false},
    };
    for (const Row& row : rows) {
        row.make();
        const Stamp before = stamp_of(at);
        auto r = sync();
        ASSERT_TRUE(r) << row.what << ": " << r.error();
        const Stamp after = stamp_of(at);
        EXPECT_TRUE(after.regular) << row.what;
        EXPECT_EQ(orvalis::testing::read_file_text(at), manifest) << row.what;
        if (row.kept) {
            EXPECT_EQ(after.inode, before.inode) << row.what;
            EXPECT_EQ(after.mtime_ns, before.mtime_ns) << row.what;
        } else {
            EXPECT_NE(after.inode, before.inode) << row.what << ": written anew";
        }
    }
    EXPECT_EQ(orvalis::testing::read_file_text(copy), manifest) << "nothing written through the link";
}

}  // namespace
}  // namespace orvalis::app
