#pragma once

// A temporary folder for one test, removed with everything in it.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvalis::testing {

class TempDir {
public:
    TempDir();  // "$TMPDIR/orvalis-test-XXXXXX" (else /tmp)
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / std::filesystem::path(rel); }

private:
    std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating its folders; aborts the test on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or empty when it cannot be read.
std::string read_file_text(const std::filesystem::path& path);

}  // namespace orvalis::testing
