#pragma once

// The client index written back from the model: members in declaration order,
// defaults written out, members the model does not know left out.

#include "index/model.hpp"
#include "json/value.hpp"

#include <string>

namespace orvalis::core {

// The model as an ordered JSON value (the reply of a sync).
json::Value client_index_json(const ClientIndex& index);

// The instance's manifest.json: the pretty layout, no final line feed.
std::string manifest_json_bytes(const ClientIndex& index);

// The same content with no whitespace at all.
std::string client_index_compact(const ClientIndex& index);

}  // namespace orvalis::core
