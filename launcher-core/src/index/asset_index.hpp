#pragma once

// The asset index file that a version block names: asset names mapped to the
// SHA-1 and size of their content.

#include "index/model.hpp"
#include "json/error.hpp"

#include <string>
#include <string_view>

namespace orvalis::core {

// One pass over the file's text. A repeated asset name keeps its last value.
json::Result<AssetIndexFile> parse_asset_index(std::string_view text);

// "asset index: <reader's text>".
std::string asset_index_error(const json::Error& error);

}  // namespace orvalis::core
