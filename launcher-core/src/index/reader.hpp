#pragma once

// Reading a client index document (the fetched index.json or the installed
// manifest.json) straight from its bytes into the model, in one pass. Faults
// are the JSON reader's: "<message> at line L column C", the first fault in
// document order.

#include "index/model.hpp"
#include "json/error.hpp"

#include <string_view>

namespace orvalis::core {

json::Result<ClientIndex> read_client_index(std::string_view document);

}  // namespace orvalis::core
