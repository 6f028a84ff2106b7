/*
 * Checks client ids and words their refusal.
 */
#include "state/client_id.hpp"

#include "json/writer.hpp"
#include "text/ascii.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvalis::app {

bool is_valid_client_id(std::string_view id) {
    // The length is counted in bytes. With "." and "/" not allowed, an id such as ".." cannot lead
    // to another folder.
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return core::ascii_alnum(c) || c == '_' || c == '-'; });
}

std::string invalid_client_id_text(std::string_view id) {
    return fmt::format(fmt::runtime(kInvalidClientIdFormat), json::debug_quoted(id));
}

}  // namespace orvalis::app
