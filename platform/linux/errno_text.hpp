#pragma once

// The system's message for an errno value in the form the launcher shows
// everywhere: "<strerror text> (os error N)".

#include <fmt/format.h>

#include <cstring>
#include <string>

namespace orvalis::platform::detail {

inline std::string errno_text(int err) {
    char buf[256];
    const char* msg = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", msg, err);
}

}  // namespace orvalis::platform::detail
