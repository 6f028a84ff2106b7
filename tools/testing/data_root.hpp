#pragma once

// A data folder opened (made when missing) as the launcher opens it, for
// tests of code that takes the data folder as a root.

#include "fsutil/root.hpp"

#include <filesystem>
#include <utility>

namespace orvalis::testing {

inline core::Root data_root(const std::filesystem::path& dir) {
    return std::move(core::Root::open_created(dir).value());
}

}  // namespace orvalis::testing
