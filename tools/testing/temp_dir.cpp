/*
 * Gives a test its own uniquely named folder, and writes and reads whole files in binary mode so
 * that line endings stay as they are.
 */
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvalis::testing {

TempDir::TempDir() {
    const char* env = std::getenv("TMPDIR");
    std::string tmpl = std::string(env && *env ? env : "/tmp") + "/orvalis-test-XXXXXX";
    // mkdtemp fills in the six X characters in place, so afterwards tmpl names the folder it
    // created.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload is used because a destructor must not throw.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after close, since buffered bytes may fail to be written only then.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return std::move(s).str();
}

}  // namespace orvalis::testing
