/*
 * Renders a fault as text, without a position while line is 0.
 */
#include "json/error.hpp"

#include <fmt/format.h>

namespace orvalis::json {

std::string Error::text() const {
    if (!has_position()) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

}  // namespace orvalis::json
