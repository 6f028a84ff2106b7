// Readers of the feature records: groups, features, access, and the two
// tagged values (Trigger with its tag and value side by side, FeatureAction
// with its tag inside the record).

#include "index/read_records.hpp"

#include <fmt/format.h>

namespace orvalis::core::index_detail {

namespace {

using json::Field;
using json::RecordSpec;

constexpr Field kGroupFields[] = {{"id", true}, {"name", true}};
constexpr RecordSpec kGroup{"FeatureGroup", kGroupFields};
constexpr Field kAccessFields[] = {{"visible", true}, {"permission", false}, {"lockedText", false}};
constexpr RecordSpec kAccess{"FeatureAccess", kAccessFields};
// The position in this list is the number that record passes to the lambda in read_feature, so the
// list and that switch must change together: "requires" stands at position 7 and case 7 fills
// requires_ids.
constexpr Field kFeatureFields[] = {{"id", true},         {"name", true},     {"info", false},    {"group", false},
                                    {"default", false},   {"access", false},  {"actions", false}, {"requires", false},
                                    {"conflicts", false}, {"triggers", false}};
constexpr RecordSpec kFeature{"Feature", kFeatureFields};

// The trigger is read with the record machinery for its keys; its own name
// replaces the record wording in the faults that name the whole value.
constexpr Field kTriggerFields[] = {{"type", true}, {"value", true}};
constexpr RecordSpec kTriggerKeys{"Trigger", kTriggerFields};
constexpr std::string_view kTriggerName = "adjacently tagged enum Trigger";
constexpr std::string_view kActionName = "internally tagged enum FeatureAction";
// Indexed by the number of a FeatureActionKind, so it must keep that enumeration's order.
constexpr std::string_view kActionVariantNames[] = {
    "struct variant FeatureAction::Files", "struct variant FeatureAction::JvmArgs",
    "struct variant FeatureAction::GameArgs", "struct variant FeatureAction::Classpath"};

// The key that holds the list depends on the kind, which is why an action's list can be picked out
// only once its tag is known.
std::string_view action_list_key(FeatureActionKind kind) {
    return kind == FeatureActionKind::Files || kind == FeatureActionKind::Classpath ? "paths" : "args";
}

// Sets kind and value together, so the variant always holds the alternative that belongs to the
// kind: a number for JavaMajor, a string for the other two.
Status read_trigger_value(Reader& r, TriggerKind kind, Trigger& out) {
    out.kind = kind;
    if (kind == TriggerKind::JavaMajor) {
        std::uint32_t n = 0;
        if (auto st = read(r, n); !st) return st;
        out.value = n;
        return {};
    }
    std::string s;
    if (auto st = read(r, s); !st) return st;
    out.value = std::move(s);
    return {};
}

void rename_record(json::Error& e) {
    // This must match the reader's wording letter for letter; a message without it is left as it
    // is.
    constexpr std::string_view from = "struct Trigger with 2 elements";
    if (auto at = e.message.find(from); at != std::string::npos) e.message.replace(at, from.size(), kTriggerName);
}

// The tag of an action: a string naming a kind (the one-member object form of
// other enumerations is not accepted here).
Status read_action_tag(Reader& r, FeatureActionKind& out) {
    if (r.peek() != '"') return std::unexpected(invalid_type(r, "variant identifier"));
    return read_enum(r, out, kFeatureActionKindNames);
}

// The list of an action, read from a value set aside while the tag was
// looked for; its faults are placed where the action ends.
Status read_action_list(Reader& r, const json::Captured& value, std::vector<std::string>& out) {
    // A second reader walks the captured value. Only the message of its fault is kept, and r.error
    // builds a new error from it, since positions in the sub-reader are not those of r.
    Reader sub(value);
    if (auto st = read(sub, out); !st) return std::unexpected(r.error(std::move(st.error().message)));
    return {};
}

Status read_action_object(Reader& r, FeatureAction& out) {
    // The tag may stand anywhere in the object, so every other key is set aside with its value
    // until the map has closed. With {"paths":["a"],"type":"files"}, "paths" is captured first,
    // the tag then gives Files, and the search below looks for "paths" and reads ["a"] into items.
    std::optional<FeatureActionKind> kind;
    std::vector<std::pair<std::string, json::Captured>> aside;
    auto body = r.map(
        [&](std::string key) -> Status {
            if (key == "type") {
                // Checked before the second tag is read, so a repeated "type" is refused even when
                // both name the same kind.
                if (kind) return std::unexpected(r.error("duplicate field `type`"));
                FeatureActionKind k{};
                if (auto st = read_action_tag(r, k); !st) return st;
                kind = k;
                return {};
            }
            auto captured = r.capture();
            if (!captured) return std::unexpected(captured.error());
            aside.emplace_back(std::move(key), *captured);
            return {};
        },
        kActionName);
    if (!body) return body;
    if (!kind) return std::unexpected(r.error("missing field `type`"));
    out.kind = *kind;
    const std::string_view list_key = action_list_key(*kind);
    const json::Captured* list = nullptr;
    for (const auto& [key, value] : aside) {
        // Keys that are not this kind's list key are skipped without a fault, even when repeated:
        // "args" in a files action has no effect. Only a second copy of the list key is refused.
        if (key != list_key) continue;
        if (list) return std::unexpected(r.error(fmt::format("duplicate field `{}`", list_key)));
        list = &value;
    }
    if (!list) return std::unexpected(r.error(fmt::format("missing field `{}`", list_key)));
    return read_action_list(r, *list, out.items);
}

// [kind, list]: the tag first, then the kind's record in its array form.
Status read_action_array(Reader& r, FeatureAction& out) {
    // The first element must be the tag and the rest are captured unread, so the count can be
    // checked before the list is parsed. For ["jvmArgs", ["-Xmx1G"]] the kind becomes JvmArgs,
    // rest holds one value, and that value fills items.
    std::optional<FeatureActionKind> kind;
    std::vector<json::Captured> rest;
    auto body = r.seq([&]() -> Status {
        if (!kind) {
            FeatureActionKind k{};
            if (auto st = read_action_tag(r, k); !st) return st;
            kind = k;
            return {};
        }
        auto captured = r.capture();
        if (!captured) return std::unexpected(captured.error());
        rest.push_back(*captured);
        return {};
    });
    if (!body) return body;
    if (!kind) return std::unexpected(r.error(fmt::format("invalid length 0, expected {}", kActionName)));
    out.kind = *kind;
    // The lengths in these faults leave out the tag: ["files"] reports length 0, and an array of
    // three elements reports length 2.
    if (rest.empty()) {
        return std::unexpected(r.error(fmt::format("invalid length 0, expected {} with 1 element",
                                                   kActionVariantNames[static_cast<std::size_t>(*kind)])));
    }
    if (rest.size() > 1) {
        return std::unexpected(r.error(fmt::format("invalid length {}, expected 1 element in sequence", rest.size())));
    }
    return read_action_list(r, rest.front(), out.items);
}

}  // namespace

Status read_feature_group(Reader& r, FeatureGroup& out) {
    // Starting from a fresh value means a member the document leaves out gets its default, not
    // what the caller's object held before.
    out = FeatureGroup{};
    return r.record(kGroup, [&](std::size_t f) -> Status { return read(r, f == 0 ? out.id : out.name); });
}

Status read_feature_access(Reader& r, FeatureAccess& out) {
    out = FeatureAccess{};
    return r.record(kAccess, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.visible);
            case 1: return read(r, out.permission);
            default: return read(r, out.locked_text);
        }
    });
}

Status read_trigger(Reader& r, Trigger& out) {
    // Anything but an object or array is turned away here, so the fault names the trigger as a
    // tagged enum and never reaches the record reader.
    auto next = r.peek();
    if (next != '{' && next != '[') return std::unexpected(invalid_type(r, kTriggerName));
    std::optional<TriggerKind> kind;
    std::optional<json::Captured> held;  // a value that came before its tag
    // The value can be typed only once the tag is known. With the tag first it is read straight
    // from r; with {"value":17,"type":"javaMajor"} the 17 is captured into held, and reading the
    // tag then replays it through a sub-reader as a number.
    auto status = r.record(kTriggerKeys, [&](std::size_t f) -> Status {
        if (f == 0) {
            TriggerKind k{};
            if (auto st = read_enum(r, k, kTriggerKindNames); !st) return st;
            kind = k;
            if (!held) return {};
            Reader sub(*held);
            return read_trigger_value(sub, k, out);
        }
        if (kind) return read_trigger_value(r, *kind, out);
        auto captured = r.capture();
        if (!captured) return std::unexpected(captured.error());
        held = *captured;
        return {};
    });
    // Faults raised by record carry its own wording for the whole value, so they are renamed on
    // the way out.
    if (!status) rename_record(status.error());
    return status;
}

Status read_feature_action(Reader& r, FeatureAction& out) {
    out = FeatureAction{};
    // Only '[' selects the array form; all other input goes to the object reader, whose map call
    // is given the name to use for the action.
    if (r.peek() == '[') return read_action_array(r, out);
    return read_action_object(r, out);
}

Status read_feature(Reader& r, Feature& out) {
    out = Feature{};
    return r.record(kFeature, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.id);
            case 1: return read(r, out.name);
            case 2: return read(r, out.info);
            case 3: return read(r, out.group);
            case 4: return read(r, out.default_on);
            case 5: return read_feature_access(r, out.access);
            case 6: return read_list(r, out.actions, read_feature_action);
            case 7: return read(r, out.requires_ids);
            case 8: return read(r, out.conflicts);
            default: return read_list(r, out.triggers, read_trigger);
        }
    });
}

}  // namespace orvalis::core::index_detail
