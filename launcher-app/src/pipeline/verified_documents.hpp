#pragma once

// Signed documents this process has already checked. A document fetched
// again with exactly the bytes it was taken with last time needs neither
// its signature checked nor its replay check again: the same bytes pass the
// same checks with the same key. Any other bytes, a changed signature
// included, are checked in full.

#include "state/app_state.hpp"

#include <string_view>

namespace orvalis::app {

// Whether `bytes` are exactly the document of `name` that was taken last.
bool taken_before(const AppState& state, std::string_view name, std::string_view bytes);
// Remembers `bytes` as the document of `name` that was checked and taken.
void remember_taken(const AppState& state, std::string_view name, std::string_view bytes);

}  // namespace orvalis::app
