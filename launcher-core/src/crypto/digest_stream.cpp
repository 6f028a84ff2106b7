#include "crypto/digest_stream.hpp"

#include "text/hex.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace orvalis::core {

namespace {

// Fetched once: the implicit fetch behind EVP_sha256() takes the provider
// store's lock on every digest, which many download workers would contend for.
const EVP_MD* fetched(DigestStream::Kind kind) {
    static const EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static const EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const EVP_MD* md = kind == DigestStream::Kind::Sha1 ? sha1 : sha256;
    if (md == nullptr) std::abort();
    return md;
}

}  // namespace

struct DigestStream::Ctx {
    EVP_MD_CTX* c;
    explicit Ctx(const EVP_MD* md) : c(EVP_MD_CTX_new()) {
        if (c == nullptr || EVP_DigestInit_ex(c, md, nullptr) != 1) std::abort();  // out of memory
    }
    ~Ctx() { EVP_MD_CTX_free(c); }
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;
};

DigestStream::DigestStream(Kind kind) : ctx_(std::make_unique<Ctx>(fetched(kind))) {}
DigestStream::~DigestStream() = default;
DigestStream::DigestStream(DigestStream&&) noexcept = default;
DigestStream& DigestStream::operator=(DigestStream&&) noexcept = default;

void DigestStream::update(std::string_view bytes) { EVP_DigestUpdate(ctx_->c, bytes.data(), bytes.size()); }

std::string DigestStream::finish_hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx_->c, out, &n);
    return hex_encode(std::span(out, n));
}

}  // namespace orvalis::core
