#include "crypto/random.hpp"

#include "crypto/openssl_error.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

namespace orvalis::core {

std::expected<void, CoreError> random_bytes(std::span<std::uint8_t> out) {
    // RAND_bytes takes an int length; large requests are served in pieces.
    while (!out.empty()) {
        std::size_t n = out.size() < static_cast<std::size_t>(INT_MAX) ? out.size() : static_cast<std::size_t>(INT_MAX);
        if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) return failure(openssl_error_text("RAND_bytes"));
        out = out.subspan(n);
    }
    return {};
}

void release_crypto_thread_state() { OPENSSL_thread_stop(); }

}  // namespace orvalis::core
