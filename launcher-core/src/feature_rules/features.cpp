/*
 * Works out which features end up on from their defaults, matching triggers, the player's stored
 * choices and the held permissions. resolve_features has effective_choices replay the stored map
 * through apply_choice, which spreads each choice along requirements and conflicts; it then
 * settles each feature by itself and checks the resulting set. Only choices spread: a default or a
 * trigger switches on its own feature alone, so the final check can still fail.
 */
#include "feature_rules/features.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace orvalis::core {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

bool triggered(const Feature& f, const FeatureContext& ctx) {
    for (const auto& t : f.triggers) {
        switch (t.kind) {
            case TriggerKind::Os:
                if (const auto* s = std::get_if<std::string>(&t.value); s && *s == ctx.os) return true;
                break;
            case TriggerKind::JavaMajor:
                if (const auto* n = std::get_if<std::uint32_t>(&t.value); n && *n == ctx.java_major) return true;
                break;
            case TriggerKind::Permission:
                if (const auto* s = std::get_if<std::string>(&t.value); s && permission_granted(ctx.permissions, *s))
                    return true;
                break;
        }
    }
    return false;
}

// A feature with triggers that is neither visible nor tied to a permission follows its default and
// triggers alone; resolve_features does not apply a stored choice to it.
bool player_managed(const Feature& f) { return f.access.visible || f.access.permission || f.triggers.empty(); }

}  // namespace

std::string FeatureError::text() const {
    return fmt::format(fmt::runtime(kind == Kind::Requires ? kFeatureRequires : kFeaturesConflict), feature, other);
}

bool permission_granted(const PermissionSet& held, std::string_view required) {
    for (const auto& h : held) {
        if (h == "*" || h == required) return true;
        if (h.size() > 1 && h.ends_with(".*")) {
            // The dot is checked apart from the prefix: "mods.*" gives p = "mods", which grants
            // "mods" and "mods.fly" but not "modsx".
            const std::string_view p = std::string_view(h).substr(0, h.size() - 2);
            if (required == p) return true;
            if (required.size() > p.size() && required.starts_with(p) && required[p.size()] == '.') return true;
        }
    }
    return false;
}

void apply_choice(std::span<const Feature> features, ChoiceMap& choices, std::string_view id, bool value) {
    std::vector<std::pair<std::string, bool>> stack{{std::string(id), value}};
    std::set<std::string, std::less<>> visited;
    while (!stack.empty()) {
        auto [i, v] = std::move(stack.back());
        stack.pop_back();
        // An id already settled is not expanded again, so cycles of requirements or conflicts end
        // here.
        if (!visited.insert(i).second) continue;
        choices.insert_or_assign(i, v);
        if (v) {
            for (const auto& f : features) {
                if (f.id == i) continue;
                const bool conflict =
                    contains(f.conflicts, i) || std::any_of(features.begin(), features.end(), [&](const Feature& g) {
                        return g.id == i && contains(g.conflicts, f.id);
                    });
                if (conflict) stack.emplace_back(f.id, false);
            }
            const auto first =
                std::find_if(features.begin(), features.end(), [&](const Feature& f) { return f.id == i; });
            // Pushed after the conflicts and so popped before them: an id that i both requires and
            // conflicts with is settled on, unless it was settled earlier.
            if (first != features.end())
                for (const auto& r : first->requires_ids) stack.emplace_back(r, true);
        } else {
            for (const auto& f : features)
                if (contains(f.requires_ids, i)) stack.emplace_back(f.id, false);
        }
    }
}

ChoiceMap effective_choices(std::span<const Feature> features, const ChoiceMap& stored) {
    ChoiceMap out;
    // Each call overwrites what earlier ones set, so the on choices win. With A requiring B and
    // stored A on, B off, the first pass turns both off and the second turns both on.
    for (bool pass : {false, true})
        for (const auto& f : features)
            if (auto it = stored.find(f.id); it != stored.end() && it->second == pass)
                apply_choice(features, out, f.id, pass);
    return out;
}

std::expected<EnabledSet, FeatureError> resolve_features(std::span<const Feature> features,
                                                         const FeatureContext& context, const ChoiceMap& stored) {
    const ChoiceMap choices = effective_choices(features, stored);
    EnabledSet enabled;
    for (const auto& f : features) {
        bool value = f.default_on || triggered(f, context);
        if (player_managed(f))
            if (auto it = choices.find(f.id); it != choices.end()) value = it->second;
        // The permission outranks the choice: a feature chosen on stays off while its permission
        // is not held.
        const bool on =
            f.access.permission ? value && permission_granted(context.permissions, *f.access.permission) : value;
        if (on) enabled.insert(f.id);
    }
    for (const auto& f : features) {
        if (!enabled.contains(f.id)) continue;
        // An id that belongs to no feature is never in the set, so requiring one fails here too.
        for (const auto& r : f.requires_ids)
            if (!enabled.contains(r)) return std::unexpected(FeatureError{FeatureError::Kind::Requires, f.id, r});
        for (const auto& c : f.conflicts)
            if (enabled.contains(c)) return std::unexpected(FeatureError{FeatureError::Kind::Conflicts, f.id, c});
    }
    return enabled;
}

}  // namespace orvalis::core
