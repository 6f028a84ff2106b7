/*
 * Turns the oldest queued OpenSSL error into text and empties the thread's queue, so later
 * failures cannot report leftovers.
 */
#include "crypto/openssl_error.hpp"

#include <openssl/err.h>

#include <fmt/format.h>

namespace orvalis::core {

std::string openssl_error_text(std::string_view what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fmt::format("{} failed", what);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return std::string(buf);
}

}  // namespace orvalis::core
