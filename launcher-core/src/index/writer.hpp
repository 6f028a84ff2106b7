#pragma once

// The client index written back from the model: members in declaration order,
// defaults written out, members the model does not know left out. Both
// layouts are written in one pass from the model into one buffer; the value
// form is built by the same pass.

#include "index/model.hpp"
#include "json/value.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace orvalis::core {

// The instance's manifest.json: the pretty layout, no final line feed.
std::string manifest_json_bytes(const ClientIndex& index);
// The same bytes handed on to `sink` in pieces of about 64 KiB as they are
// written, so that they can be compared without being held whole.
void manifest_json_pieces(const ClientIndex& index, const std::function<void(std::string_view)>& sink);

// The same content with no whitespace at all.
std::string client_index_compact(const ClientIndex& index);

// The same content as a value whose objects keep that member order, so that
// write_compact of it gives client_index_compact's bytes (the reply of a sync).
json::Value client_index_value(const ClientIndex& index);

}  // namespace orvalis::core
