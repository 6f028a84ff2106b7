#include "crypto/hash.hpp"

#include "fsutil/root.hpp"
#include "text/hex.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <memory>
#include <vector>

namespace orvalis::core {

namespace {

constexpr std::size_t kFileBlock = 64 * 1024;

struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_MD_CTX, CtxFree>;

CtxPtr new_ctx(const EVP_MD* md) {
    CtxPtr c(EVP_MD_CTX_new());
    if (!c || EVP_DigestInit_ex(c.get(), md, nullptr) != 1) std::abort();  // out of memory
    return c;
}

std::string finish(EVP_MD_CTX* c) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(c, out, &n);
    return hex_encode(std::span(out, n));
}

// Fetched once: the implicit fetch behind EVP_sha256() takes the provider
// store's lock on every digest, which 16 download workers would contend for.
const EVP_MD* fetched(const char* name) {
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md) std::abort();
    return md;
}
const EVP_MD* md_sha1() {
    static const EVP_MD* md = fetched("SHA1");
    return md;
}
const EVP_MD* md_sha256() {
    static const EVP_MD* md = fetched("SHA256");
    return md;
}

std::expected<std::string, OsError> digest_fd(int fd, const EVP_MD* md, const std::atomic<bool>* cancel) {
    auto ctx = new_ctx(md);
    // One buffer per thread: the 64 KiB block is reused across files without
    // touching the heap on the download hot path.
    thread_local std::vector<char> buf(kFileBlock);
    for (;;) {
        // A file of a terabyte takes minutes to read: a cancel is seen between blocks.
        if (cancel && cancel->load(std::memory_order_relaxed)) return std::unexpected(OsError::from_errno(ECANCELED));
        const ssize_t n = ::read(fd, buf.data(), kFileBlock);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::from_errno(errno));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    }
    return finish(ctx.get());
}

std::expected<std::string, OsError> digest_at(const Root& root, const RelPath& rel, const EVP_MD* md,
                                              const std::atomic<bool>* cancel) {
    auto fd = root.open_file(rel, O_RDONLY | O_NOCTTY);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return digest_fd(fd->get(), md, cancel);
}

// A full path: its folder is opened as the root (the caller trusts it) and
// the file by its name there, through the layer like any rooted file.
std::expected<std::string, OsError> digest_path(const std::filesystem::path& path, const EVP_MD* md,
                                                const std::atomic<bool>* cancel) {
    const std::filesystem::path file = path.has_filename() ? path : path.parent_path();
    auto name = checked_relative_path(file.filename().string());
    if (!name || name->text() != file.filename().string()) return std::unexpected(OsError::from_errno(EINVAL));
    auto root = Root::open(file.parent_path());
    if (!root) return std::unexpected(std::move(root.error()));
    return digest_at(*root, *name, md, cancel);
}

std::string digest_bytes(std::string_view bytes, const EVP_MD* md) {
    auto ctx = new_ctx(md);
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    return finish(ctx.get());
}

}  // namespace

std::expected<std::string, OsError> sha256_fd(int fd, const std::atomic<bool>* cancel) {
    return digest_fd(fd, md_sha256(), cancel);
}

std::expected<std::string, OsError> sha256_file(const Root& root, const RelPath& rel, const std::atomic<bool>* cancel) {
    return digest_at(root, rel, md_sha256(), cancel);
}
std::expected<std::string, OsError> sha1_file(const Root& root, const RelPath& rel, const std::atomic<bool>* cancel) {
    return digest_at(root, rel, md_sha1(), cancel);
}

std::expected<std::string, OsError> sha256_file(const std::filesystem::path& path, const std::atomic<bool>* cancel) {
    return digest_path(path, md_sha256(), cancel);
}

std::expected<std::string, OsError> sha1_file(const std::filesystem::path& path, const std::atomic<bool>* cancel) {
    return digest_path(path, md_sha1(), cancel);
}

std::string sha256_hex(std::string_view bytes) { return digest_bytes(bytes, md_sha256()); }
std::string sha1_hex(std::string_view bytes) { return digest_bytes(bytes, md_sha1()); }

std::array<std::uint8_t, 64> sha512(std::string_view bytes) {
    std::array<std::uint8_t, 64> out{};
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_sha512(), nullptr);
    return out;
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::string_view bytes) {
    std::array<std::uint8_t, 32> out{};
    unsigned n = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data(), &n) == nullptr)
        std::abort();  // out of memory
    return out;
}

}  // namespace orvalis::core
