/*
 * Collects what the application needs at start from the running system: the process environment,
 * build-time constants, the built-in region list and the platform's memory and opener services.
 */
#include "commands/startup.hpp"

#include "build_config.hpp"
#include "platform/environment.hpp"
#include "platform/memory.hpp"
#include "platform/opener.hpp"
#include "regions/region_list.hpp"

namespace orvalis::app {

StartupInputs system_startup_inputs(std::shared_ptr<EventSink> events) {
    StartupInputs in;
    in.env = platform::process_environment();
    in.public_key_hex = build::kIndexPublicKeyHex;
    // front() on an empty list is undefined, so without built-in regions the base keeps its
    // default.
    if (auto regions = builtin_regions(); !regions.empty())
        in.builtin_region_base = strip_api_suffix(regions.front().api_url);
    in.dev_base_url = build::kDevBaseUrl;
    in.events = std::move(events);
    in.memory = platform::make_system_memory_info();
    in.opener = platform::make_system_opener();
    return in;
}

}  // namespace orvalis::app
