#pragma once

// Lets tests stream a CoreError (`ASSERT_TRUE(r) << r.error()`) and lets
// GoogleTest print one: both show the text the player would read.

#include "errors/errors.hpp"

#include <ostream>

namespace orvalis::core {

inline std::ostream& operator<<(std::ostream& out, const CoreError& e) { return out << error_text(e); }

}  // namespace orvalis::core
