#include "errors/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace orvalis::core {

std::string os_error_text(int err) {
    // strerror_r (GNU form) is thread-safe; the buffer is only used for unknown codes.
    char buf[256];
    const char* msg = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", msg, err);
}

OsError::OsError(std::error_code code) {
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        code_ = code.value();
        text_ = os_error_text(code_);
    } else {
        text_ = code.message();
    }
}

OsError OsError::from_errno(int err) { return OsError(std::error_code(err, std::generic_category())); }

OsError OsError::from_message(std::string message) {
    OsError e;
    e.text_ = std::move(message);
    return e;
}

OsError OsError::with_text(std::string message, int code) {
    OsError e;
    e.text_ = std::move(message);
    e.code_ = code;
    return e;
}

}  // namespace orvalis::core
