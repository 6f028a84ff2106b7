/*
 * Checks the digest functions over memory, over files by path, over files below a root, and over
 * an open descriptor. The in-memory functions are first held to known vectors and then serve as
 * the reference for the file variants. The fixture gives each file test its own folder, which it
 * fills through write and which is removed afterwards.
 */
#include "crypto/hash.hpp"

#include "fsutil/root.hpp"
#include "text/hex.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <random>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;

class HashFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The random number keeps runs that share the temporary folder out of each other's files.
        dir_ = fs::temp_directory_path() / ("orvalis-hash-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    // remove_all deletes a symbolic link itself and does not enter it, which matters because one
    // test leaves a link pointing back at this folder.
    void TearDown() override { fs::remove_all(dir_); }
    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // the path is returned for reading. It creates no folders; a parent such as root/real must
    // exist first.
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return dir_ / name;
    }
    fs::path dir_;
};

TEST(Hash, InMemoryDigestsMatchKnownVectors) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto d = sha512("abc");
    // Compares 32 hex digits, the first 16 of the digest's 64 bytes.
    EXPECT_EQ(hex_encode(d).substr(0, 32), "ddaf35a193617abacc417349ae204131");
}

TEST_F(HashFiles, FileDigestsEqualDigestsOfTheBytesAcrossBlockBoundaries) {
    // Sizes around the 64 KiB read block.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                             std::size_t{300000}}) {
        std::string bytes(size, '\0');
        // 131 is odd, so the pattern goes through all 256 byte values before repeating, and a
        // block dropped or read twice changes the digest.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
        auto path = write("f" + std::to_string(size), bytes);
        EXPECT_EQ(sha256_file(path).value(), sha256_hex(bytes)) << size;
        EXPECT_EQ(sha1_file(path).value(), sha1_hex(bytes)) << size;
    }
}

TEST_F(HashFiles, MissingFileGivesTheFileSystemError) {
    auto r = sha256_file(dir_ / "absent");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
    // The two failures come at different moments: an absent name fails to open, while on Linux a
    // folder opens for reading and the read itself gives EISDIR.
    auto d = sha1_file(dir_);  // a folder cannot be read as a file
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), "Is a directory (os error 21)");
}

// Below a root a digest is taken only of the file the path names there: a
// link at the name or on the way is an error, never the bytes it leads to.
TEST_F(HashFiles, BelowARootNoLinkIsReadThrough) {
    write("outside.bin", "outside");
    fs::create_directories(dir_ / "root/real");
    write("root/real/f.bin", "inner");
    fs::create_symlink(dir_ / "outside.bin", dir_ / "root/link.bin");
    // This link leads from inside the root back to its parent, so up/outside.bin would name the
    // real outside.bin if it were followed.
    fs::create_directory_symlink(dir_, dir_ / "root/up");
    auto root = Root::open(dir_ / "root");
    ASSERT_TRUE(root);
    EXPECT_EQ(sha256_file(*root, fixed_path("real/f.bin")).value(), sha256_hex("inner"));
    EXPECT_EQ(sha1_file(*root, fixed_path("real/f.bin")).value(), sha1_hex("inner"));
    for (const char* rel : {"link.bin", "up/outside.bin"}) {
        auto r = sha256_file(*root, fixed_path(rel));
        ASSERT_FALSE(r) << rel;
        // ELOOP is expected for a link as the last name and for one in the middle of the path, so
        // the refusal can be told from a missing file.
        EXPECT_EQ(r.error().code(), ELOOP) << rel;
        EXPECT_FALSE(sha1_file(*root, fixed_path(rel))) << rel;
    }
    // An open descriptor is hashed from where it stands.
    auto fd = root->open_file(fixed_path("real/f.bin"), O_RDONLY);
    // The descriptor is freshly opened and stands at offset 0, so the digest covers the whole
    // file.
    ASSERT_TRUE(fd);
    EXPECT_EQ(sha256_fd(fd->get()).value(), sha256_hex("inner"));
}

}  // namespace
}  // namespace orvalis::core
