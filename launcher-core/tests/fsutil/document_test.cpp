/*
 * Reads a document below a root with a small size limit and checks the bytes or the error text for
 * each kind of thing that can stand at its name. Each row clears the name, builds its own entry
 * there and reads it through the same root, which stays open throughout. A second table does this
 * for a folder on the way to the document, and a real device is tried last.
 */
#include "fsutil/document.hpp"

#include "fsutil/root.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;

// Each kind of thing at a document's name, read under a bound of 16 bytes:
// only a regular file within the bound is read; nothing else blocks, grows
// memory or is followed, at its name or on the way.
TEST(ReadDocument, OnlyARegularFileWithinTheBoundIsRead) {
    testing::TempDir dir;
    const Root root = Root::open(dir.path()).value();
    const RelPath rel = fixed_path("doc.json");
    const fs::path doc = dir / "doc.json";
    // make runs just before the read. An ASSERT inside it leaves only the lambda, not the test, so
    // a failed setup is followed by the read and usually a second failure.
    struct Row {
        const char* name;
        std::function<void()> make;
        std::string result;  // the bytes, or "error: <text>"
    };
    // The bound is inclusive: 16 bytes are read in full and 17 are refused as a whole, not cut
    // short. An empty file is a valid result, distinct from a missing one.
    const std::vector<Row> rows{
        {"regular", [&] { testing::write_file(doc, "{}"); }, "{}"},
        {"empty", [&] { testing::write_file(doc, ""); }, ""},
        {"exactly_the_bound", [&] { testing::write_file(doc, std::string(16, 'x')); }, std::string(16, 'x')},
        {"one_byte_past", [&] { testing::write_file(doc, std::string(17, 'x')); }, "error: file larger than 16 bytes"},
        {"sparse_1_tib",
         [&] {
             testing::write_file(doc, "{}");
             // Extends the file to 2^40 bytes without writing them, so it takes almost no disk
             // space. The cast comes before the shift because 1 << 40 would overflow an int.
             ASSERT_EQ(::truncate(doc.c_str(), static_cast<off_t>(1) << 40), 0);
         },
         "error: file larger than 16 bytes"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(doc.c_str(), 0644), 0); }, "error: not a regular file"},
        {"folder", [&] { fs::create_directories(doc); }, "error: Is a directory (os error 21)"},
        {"link_to_a_file",
         [&] {
             testing::write_file(dir / "target.json", "{}");
             fs::create_symlink(dir / "target.json", doc);
         },
         "error: Too many levels of symbolic links (os error 40)"},
        {"link_to_a_device", [&] { fs::create_symlink("/dev/zero", doc); },
         "error: Too many levels of symbolic links (os error 40)"},
        {"missing", [] {}, "error: No such file or directory (os error 2)"},
    };
    const std::vector<Row> on_the_way{
        {"inside_a_folder", [&] { testing::write_file(dir / "sub/doc.json", "{}"); }, "{}"},
        {"through_a_linked_folder",
         [&] {
             testing::write_file(dir / "elsewhere/doc.json", "{}");
             fs::create_directory_symlink(dir / "elsewhere", dir / "sub");
         },
         "error: Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes whatever the last row left, be it file, pipe, folder or link, and does nothing
        // if the name is free. A link is deleted without touching its target.
        fs::remove_all(doc);
        row.make();
        auto got = read_document(root, rel, 16);
        EXPECT_EQ(got ? *got : "error: " + got.error().text(), row.result);
    }
    for (const auto& row : on_the_way) {
        SCOPED_TRACE(row.name);
        // sub is a real folder in one row and a link in the next, so it must go before the link
        // can be created under that name.
        fs::remove_all(dir / "sub");
        row.make();
        auto got = read_document(root, fixed_path("sub/doc.json"), 16);
        EXPECT_EQ(got ? *got : "error: " + got.error().text(), row.result);
    }
    // Here the device is reached by its own name and not through a link, so it is the type check
    // that has to refuse it; /dev/zero never ends, and reading it to the end would not return.
    auto device = read_document(Root::open("/dev").value(), fixed_path("zero"), 16);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().text(), kNotRegularText);
}

}  // namespace
}  // namespace orvalis::core
