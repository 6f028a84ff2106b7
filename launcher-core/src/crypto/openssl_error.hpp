#pragma once

// OpenSSL's error queue as one text, for the crypto wrappers.

#include <string>
#include <string_view>

namespace orvalis::core {

// The oldest queued OpenSSL error ("error:...:reason"), or "<what> failed"
// when the queue is empty; the queue is cleared either way.
std::string openssl_error_text(std::string_view what);

}  // namespace orvalis::core
