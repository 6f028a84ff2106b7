/*
 * Builds the feature list shown to the player and applies the player's changes to it. Both
 * blocking calls fetch the client index and the data root first and stop at the first error. A
 * change then runs under the client's lock through load, check, apply, resolve and save. Both end
 * in features_view, which reads the stored options again, so the reply to a change comes from what
 * is on record and not from the working copy.
 */
#include "commands/feature_view.hpp"

#include "features/options.hpp"
#include "pipeline/client_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace orvalis::app {

namespace fs = std::filesystem;

namespace {

json::Value optional_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// The change refused for its feature, or none.
std::optional<std::string> refusal(const core::Feature* f, std::string_view id, const core::PermissionSet& held) {
    // The null test comes first because the later tests dereference f. A missing permission is
    // reported before the visibility test, so a hidden feature whose permission is not held gives
    // the permission text.
    if (!f) return fmt::format(fmt::runtime(kNoFeature), id);
    if (f->access.permission && !held.contains(*f->access.permission))
        return fmt::format(fmt::runtime(kNoFeaturePermission), *f->access.permission, id);
    if (!f->access.visible) return fmt::format(fmt::runtime(kFeatureNotManaged), id);
    return std::nullopt;
}

}  // namespace

std::expected<json::Value, core::CoreError> features_view(const core::Root& data, const core::ClientIndex& index,
                                                          std::string_view client_id,
                                                          const core::PermissionSet& permissions,
                                                          const core::PlatformId& platform) {
    const auto& profile = index.profile;
    // All features of the profile take part in resolving, including hidden ones that the loop
    // below leaves out of the list.
    auto enabled = core::resolve_features(profile.features, feature_context(index, permissions, platform),
                                          load_options(data, client_id));
    if (!enabled) return std::unexpected(std::move(enabled.error()));
    json::Array groups;
    for (const auto& g : profile.feature_groups) {
        json::Record o;
        o.push_back("id", g.id);
        o.push_back("name", g.name);
        groups.push_back(std::move(o));
    }
    json::Array features;
    for (const auto& f : profile.features) {
        if (!f.access.visible) continue;
        // A feature without a permission is never locked. One that needs "beta", not held and
        // without its own locked_text, gets the reason "доступно с правом beta"; when the feature
        // is not locked, reason stays null.
        const bool locked = f.access.permission && !permissions.contains(*f.access.permission);
        json::Value reason;
        if (locked)
            reason = f.access.locked_text ? *f.access.locked_text
                                          : fmt::format(fmt::runtime(kLockedByPermission), *f.access.permission);
        json::Record o;
        o.push_back("id", f.id);
        o.push_back("name", f.name);
        o.push_back("info", optional_text(f.info));
        o.push_back("group", optional_text(f.group));
        o.push_back("enabled", enabled->contains(f.id));
        o.push_back("locked", locked);
        o.push_back("lockedReason", std::move(reason));
        features.push_back(std::move(o));
    }
    json::Record view;
    view.push_back("groups", std::move(groups));
    view.push_back("features", std::move(features));
    return view;
}

std::expected<json::Value, core::CoreError> get_features_blocking(AppState& state, std::string_view client_id,
                                                                  const PermissionSource& permissions) {
    auto index = get_client_index(state, client_id);
    if (!index) return std::unexpected(std::move(index.error()));
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    return features_view(**data, **index, client_id, permissions());
}

std::expected<json::Value, core::CoreError> set_features_blocking(AppState& state, std::string_view client_id,
                                                                  const core::ChoiceMap& changes,
                                                                  const PermissionSource& permissions) {
    auto index = get_client_index(state, client_id);
    if (!index) return std::unexpected(std::move(index.error()));
    auto data = state.data();
    if (!data) return std::unexpected(std::move(data.error()));
    const auto& features = (*index)->profile.features;
    // Asked once before the lock is taken, so the lookup does not hold up other calls for this
    // client, and one set judges all the changes as well as the resolve step.
    const core::PermissionSet held = permissions();
    {
        const auto hold = state.feature_locks.lock(client_id);
        // Must be read with the lock held: two calls that started from the same stored choices
        // would otherwise each save their own version, and the later save would drop the earlier
        // change.
        core::ChoiceMap choices = load_options(**data, client_id);
        for (const auto& [id, on] : changes) {
            const auto it =
                std::find_if(features.begin(), features.end(), [&](const core::Feature& f) { return f.id == id; });
            // Changes go only into the local copy until the save, so one refusal discards the
            // whole call: with two changes, one of them naming an unknown feature, neither is
            // stored.
            if (auto refused = refusal(it == features.end() ? nullptr : &*it, id, held)) return core::failure(*refused);
            core::apply_choice(features, choices, id, on);
        }
        // Reduced before the check, so that the choices tested below are exactly the ones saved.
        choices = core::effective_choices(features, choices);
        // Choices that cannot resolve are never saved.
        if (auto resolved = core::resolve_features(features, feature_context(**index, held), choices); !resolved)
            return std::unexpected(std::move(resolved.error()));
        if (auto saved = save_options(**data, client_id, choices); !saved)
            return std::unexpected(std::move(saved.error()));
    }
    // The lock is released by now and permissions are asked again, so the view can already include
    // a later call's save or a changed permission set.
    return features_view(**data, **index, client_id, permissions());
}

}  // namespace orvalis::app
