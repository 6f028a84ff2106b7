#include "platform/environment.hpp"

#include <cstdlib>

namespace orvalis::platform {

EnvLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
}

}  // namespace orvalis::platform
