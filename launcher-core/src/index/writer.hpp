#pragma once

// The client index written back from the model: members in declaration order,
// defaults written out, members the model does not know left out. Both
// layouts are written in one pass from the model into one buffer.

#include "index/model.hpp"

#include <string>

namespace orvalis::core {

// The instance's manifest.json: the pretty layout, no final line feed.
std::string manifest_json_bytes(const ClientIndex& index);

// The same content with no whitespace at all (the reply of a sync).
std::string client_index_compact(const ClientIndex& index);

}  // namespace orvalis::core
