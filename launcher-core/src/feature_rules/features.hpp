#pragma once

// Which optional features of a client are on: the player's choices with
// their propagation through requirements and conflicts, triggers, access
// rules, and the final check. Pure: values in, values out.

#include "index/model.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace orvalis::core {

// Feature id to on/off, ordered by the bytes of the ids.
using ChoiceMap = std::map<std::string, bool, std::less<>>;
using EnabledSet = std::set<std::string, std::less<>>;
using PermissionSet = std::set<std::string, std::less<>>;

struct FeatureContext {
    std::string os;
    PermissionSet permissions;
    std::uint32_t java_major = 0;
};

inline constexpr std::string_view kFeatureRequires = "фича {} требует {}, которая выключена";
inline constexpr std::string_view kFeaturesConflict = "фичи {} и {} конфликтуют";

struct FeatureError {
    enum class Kind { Requires, Conflicts };
    Kind kind;
    std::string feature;
    std::string other;
    std::string text() const;
    friend bool operator==(const FeatureError&, const FeatureError&) = default;
};

// "*" grants everything; "p.*" grants p and every "p.<more>"; else exact text.
bool permission_granted(const PermissionSet& held, std::string_view required);

// Sets the choice and propagates it: on switches its requirements on and
// its conflicts (either direction) off; off switches off what requires it.
// The first time an id is settled decides it within one call.
void apply_choice(std::span<const Feature> features, ChoiceMap& choices, std::string_view id, bool value);

// The stored choices replayed through apply_choice: the false ones, then the
// true ones, each in profile order; ids of no feature are dropped.
ChoiceMap effective_choices(std::span<const Feature> features, const ChoiceMap& stored);

std::expected<EnabledSet, FeatureError> resolve_features(std::span<const Feature> features,
                                                         const FeatureContext& context, const ChoiceMap& stored);

}  // namespace orvalis::core
