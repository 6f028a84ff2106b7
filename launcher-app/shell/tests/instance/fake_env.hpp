#pragma once

// An environment given as a table, for the rules that read variables.

#include "platform/environment.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvalis::testing {

inline platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace orvalis::testing
