/*
 * Builds two JSON objects for update progress; the "stage" key tells them apart, and only the
 * downloading one carries byte counts.
 */
#include "update/update_payload.hpp"

namespace orvalis::app {

json::Value update_payload_downloading(std::uint64_t bytes_done, std::uint64_t bytes_total) {
    return json::Object{{"bytesDone", json::Value(bytes_done)},
                        {"bytesTotal", json::Value(bytes_total)},
                        {"stage", "downloading"}};
}

json::Value update_payload_installing() { return json::Object{{"stage", "installing"}}; }

}  // namespace orvalis::app
