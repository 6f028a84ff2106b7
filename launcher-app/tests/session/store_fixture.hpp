/*
 * Builds and takes apart store files with direct AES-256-GCM calls, so the store's layout is
 * checked against a second implementation and not against itself. Sealing and opening mirror each
 * other, and both take the key that key_of decodes from the credential store's hex text. The
 * sample builders return the same values on each call, which lets tests compare whole records.
 */
#pragma once

// Shared pieces of the session store tests: a temporary data folder, sample
// accounts, and an independent reading of the file layout.

#include "crypto/aead.hpp"
#include "crypto/hex.hpp"
#include "session/records.hpp"
#include "session/store.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace orvalis::app::testing {

namespace fs = std::filesystem;

// Owns one folder for its lifetime. Copying is disabled because the first copy destroyed would
// delete the folder while the other still used it.
class TempDir {
public:
    TempDir() {
        // The process id separates test programs running side by side; the counter separates
        // folders within one process.
        static std::atomic<int> n{0};
        path_ =
            fs::temp_directory_path() / ("orvalis-session-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        // Process ids are reused, so a folder left by an earlier run could have this name.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form does not throw on a failed deletion; an exception leaving a
        // destructor would end the program.
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A file that cannot be opened gives an empty string, the same as an empty file, so tests check
// existence separately.
inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline Session sample_session(std::string user_id, std::string token = "access-1") {
    Session s;
    s.access_token = std::move(token);
    s.refresh_token = "refresh-" + user_id;
    s.obtained_at = 1'700'000'000'123;
    s.expires_in_sec = 3600;
    s.user.user_id = user_id;
    s.user.username = "name-" + user_id;
    s.user.uuid = "uuid-" + user_id;
    return s;
}

inline Accounts sample_accounts() {
    Accounts a;
    Session first = sample_session("u1");
    first.user.permissions = {"play", "beta"};
    first.user.skin_url = "https://skins.invalid/u1.png";
    first.user.profile = json::Value(json::Map{{"rank", "gold"}, {"level", 7}});
    a.sessions.push_back({first, false});
    a.sessions.push_back({sample_session("u2", "access-2"), true});
    a.active = "u1";
    return a;
}

// Expects exactly 64 hex digits and does not trim, unlike the store's own key reading.
inline std::optional<core::Aes256Key> key_of(std::string_view text) {
    auto bytes = core::hex_decode(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    core::Aes256Key key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

// Decrypts a store file by its layout: nonce, ciphertext, tag.
inline std::optional<std::string> open_file_bytes(std::string_view file, const core::Aes256Key& key) {
    // 12 bytes of nonce plus 16 of tag. Exactly 28 is allowed and means an empty ciphertext;
    // anything shorter would make the ranges below overlap.
    if (file.size() < 28) return std::nullopt;
    core::GcmNonce nonce{};
    core::GcmTag tag{};
    std::copy_n(file.begin(), 12, nonce.begin());
    std::copy_n(file.end() - 16, 16, tag.begin());
    std::vector<std::uint8_t> cipher(file.begin() + 12, file.end() - 16);
    auto plain = core::aes256gcm_open(key, nonce, cipher, tag);
    if (!plain) return std::nullopt;
    return std::string(plain->begin(), plain->end());
}

// Seals a plaintext the way the store lays it out, under a fixed nonce.
inline std::string seal_bytes(std::string_view plain, const core::Aes256Key& key) {
    core::GcmNonce nonce{};
    // Gives 0xA0 to 0xAB, so the output is repeatable. GCM needs a different nonce for each
    // message under one key, so this is for tests only.
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    auto sealed = core::aes256gcm_seal(key, nonce, bytes);
    EXPECT_TRUE(sealed.has_value());
    std::string out(nonce.begin(), nonce.end());
    out.append(sealed->ciphertext.begin(), sealed->ciphertext.end());
    out.append(sealed->tag.begin(), sealed->tag.end());
    return out;
}

}  // namespace orvalis::app::testing
