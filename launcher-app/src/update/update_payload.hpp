#pragma once

// The payload of launcher://update.

#include "json/value.hpp"

#include <cstdint>

namespace orvalis::app {

// {"bytesDone","bytesTotal","stage":"downloading"}
json::Value update_payload_downloading(std::uint64_t bytes_done, std::uint64_t bytes_total);
// {"stage":"installing"}
json::Value update_payload_installing();

}  // namespace orvalis::app
