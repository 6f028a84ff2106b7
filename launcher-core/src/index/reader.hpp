#pragma once

// Reading a client index document (the fetched index.json or the installed
// manifest.json) straight from its bytes into the model, in one pass. Faults
// are the JSON reader's: "<message> at line L column C", the first fault in
// document order.

#include "index/model.hpp"
#include "json/error.hpp"

#include <string>
#include <string_view>

namespace orvalis::core {

// The model keeps the document (a copy of it here; the text itself when
// handed over) and its listed files' plain texts are views into it.
json::Result<ClientIndex> read_client_index(std::string_view document);
json::Result<ClientIndex> read_client_index(std::string&& document);
inline json::Result<ClientIndex> read_client_index(const char* document) {
    return read_client_index(std::string_view(document));
}

}  // namespace orvalis::core
