#pragma once

// The system's secure random source (OpenSSL's DRBG, seeded by the OS).

#include "errors/errors.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace orvalis::core {

// Fills `out`; fails with the library's error text as a Message.
[[nodiscard]] std::expected<void, CoreError> random_bytes(std::span<std::uint8_t> out);

// Frees the crypto library's per-thread state (its error queue) now, for a
// thread that is about to end: the library would otherwise free it only as
// the thread exits, which a process ending at that moment may not wait for.
void release_crypto_thread_state();

}  // namespace orvalis::core
