/*
 * Reads and writes a client's feature choices and works out which features are enabled. Two
 * readings exist: load_options uses the strict typed one, while enabled_features uses the lenient
 * one, so one document can give different results in each. Both get their bytes from options_bytes
 * and treat a missing or faulty document as no choices. Only save_options may create the instance
 * folder.
 */
#include "features/options.hpp"

#include "fsutil/document.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/instance_layout.hpp"
#include "fsutil/root.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

#include <optional>

namespace orvalis::app {

// The most bytes of `options.json` that are read: a choice per feature of one client.
constexpr std::uint64_t kOptionsLimit = 1024 * 1024;

namespace fs = std::filesystem;

namespace {

constexpr json::Field kOptionsFields[] = {{"features", false}};
constexpr json::RecordSpec kOptions{"Options", kOptionsFields};

}  // namespace

core::ChoiceMap read_options(std::string_view text) {
    core::ChoiceMap choices;
    json::Reader r(text);
    auto status = r.record(kOptions, [&](std::size_t) -> json::Status {
        // Should the field be read again, its choices start afresh and aren't merged with the
        // earlier ones.
        choices.clear();
        return r.map([&](std::string key) -> json::Status {
            auto on = r.boolean();
            if (!on) return std::unexpected(std::move(on.error()));
            // The last of a repeated key wins: {"a":true,"a":false} leaves a off.
            choices.insert_or_assign(std::move(key), *on);
            return {};
        });
    });
    // Text after the document is a fault too, so the end is checked once the record has been read.
    if (status) status = r.end();
    // A fault may come after some choices were stored; they are dropped, so the caller never gets
    // half a document.
    if (!status) return {};
    return choices;
}

namespace {

// The choices document of the instance, read below the instance as its root:
// none when the instance is not there or is reached only through a link.
std::optional<std::string> options_bytes(const core::Root& data, std::string_view client_id) {
    // Existing keeps a mere read from creating an instance folder.
    auto instance = core::open_instance(data, client_id, core::FolderOpen::Existing);
    if (!instance) return std::nullopt;
    auto bytes = core::read_document(*instance, core::options_in_instance(), kOptionsLimit);
    // The reason for a failed read is lost here; callers can't tell it from a missing instance.
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

core::ChoiceMap load_options(const core::Root& data, std::string_view client_id) {
    auto bytes = options_bytes(data, client_id);
    if (!bytes) return {};
    return read_options(*bytes);
}

core::ChoiceMap read_options_lenient(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc || !doc->is_object()) return {};
    const auto* features = doc->get("features");
    if (!features || !features->is_object()) return {};
    core::ChoiceMap choices;
    for (const auto& [id, value] : features->as_object()) {
        // One value that isn't a boolean voids the whole set: {"a":true,"b":1} gives no choices,
        // not just a.
        if (!value.is_bool()) return {};
        choices.insert_or_assign(id, value.as_bool());
    }
    return choices;
}

std::string options_json(const core::ChoiceMap& choices) {
    json::Record features;
    for (const auto& [id, on] : choices) features.push_back(id, on);
    json::Record doc;
    doc.push_back("features", std::move(features));
    return json::write_pretty(doc);
}

std::expected<void, core::CoreError> save_options(const core::Root& data, std::string_view client_id,
                                                  const core::ChoiceMap& choices) {
    // Create makes the instance folder when it is missing, so choices can be saved before anything
    // else is there.
    auto instance = core::open_instance(data, client_id, core::FolderOpen::Create);
    // A failure to open is rebuilt from its text, while a failed write below is passed on
    // unchanged.
    if (!instance) return core::failure(instance.error().text());
    if (auto written = instance->write_atomic(core::options_in_instance(), options_json(choices)); !written)
        return std::unexpected(std::move(written.error()));
    return {};
}

core::FeatureContext feature_context(const core::ClientIndex& index, core::PermissionSet permissions,
                                     const core::PlatformId& platform) {
    return {std::string(platform.os), std::move(permissions), index.version ? index.version->java_major : 0u};
}

std::expected<core::EnabledSet, core::CoreError> enabled_features(const core::Root& data, std::string_view client_id,
                                                                  const core::ClientIndex& index,
                                                                  const core::PlatformId& platform) {
    // Without a document this stays empty, which isn't valid JSON, so the lenient reading gives no
    // choices and resolving goes on without them.
    std::string bytes;
    if (auto read = options_bytes(data, client_id)) bytes = std::move(*read);
    const auto choices = read_options_lenient(bytes);
    // The empty permission set is deliberate: the result doesn't depend on who is signed in.
    auto enabled = core::resolve_features(index.profile.features, feature_context(index, {}, platform), choices);
    if (!enabled) return std::unexpected(std::move(enabled.error()));
    return std::move(*enabled);
}

}  // namespace orvalis::app
