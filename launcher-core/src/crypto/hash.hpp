#pragma once

// SHA-1, SHA-256 and SHA-512 digests. Digests of files and texts travel as
// lowercase hexadecimal text.

#include "errors/os_error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace orvalis::core {

// The file's SHA-256 as 64 lowercase hex characters, read in 64 KiB blocks;
// the file-system error when it cannot be opened or read. Stateless, safe on
// many threads at once.
std::expected<std::string, OsError> sha256_file(const std::filesystem::path& path);
// The same with SHA-1 (40 hex characters).
std::expected<std::string, OsError> sha1_file(const std::filesystem::path& path);

std::string sha256_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);
std::array<std::uint8_t, 64> sha512(std::string_view bytes);

// A SHA-256 fed piece by piece, for data that is hashed while it streams past.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed so far as 64 lowercase hex characters; ends the stream.
    std::string finish_hex();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

}  // namespace orvalis::core
