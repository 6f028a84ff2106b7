// Readers of the document and its profile.

#include "index/reader.hpp"

#include "index/read_records.hpp"

namespace orvalis::core {

namespace index_detail {

namespace {

using json::Field;
using json::RecordSpec;

// Positions here are the case numbers in read_client_index_value, so a key added in the middle
// shifts every case after it.
constexpr Field kIndexFields[] = {{"formatVersion", true}, {"clientId", true},  {"generatedAt", true},
                                  {"profile", true},       {"version", false},  {"files", true},
                                  {"guard", false},        {"signature", false}};
constexpr RecordSpec kIndex{"ClientIndex", kIndexFields};
// Thirteen keys for cases 0 to 12 of read_index_profile, where the default branch takes the last
// one, "servers".
constexpr Field kProfileFields[] = {
    {"name", true},           {"game", false},     {"launch", false},   {"description", false}, {"access", true},
    {"runtime", true},        {"jvm", true},       {"gameArgs", false}, {"server", false},      {"syncRules", false},
    {"featureGroups", false}, {"features", false}, {"servers", false}};
constexpr RecordSpec kProfile{"IndexProfile", kProfileFields};
constexpr Field kLaunchFields[] = {{"binary", true}, {"args", false}, {"userDir", false}};
constexpr RecordSpec kLaunch{"NativeLaunch", kLaunchFields};
constexpr Field kAccessFields[] = {{"visible", true}, {"permission", false}, {"protected", false}};
constexpr RecordSpec kAccess{"ProfileAccess", kAccessFields};
constexpr Field kJvmFields[] = {{"memory", true}, {"args", false}};
constexpr RecordSpec kJvm{"JvmConfig", kJvmFields};
constexpr Field kMemoryFields[] = {{"defaultMb", true}, {"minMb", true}, {"maxMb", true}};
constexpr RecordSpec kMemory{"MemoryConfig", kMemoryFields};
constexpr Field kServerRefFields[] = {{"host", true}, {"port", true}, {"autoJoin", false}};
constexpr RecordSpec kServerRef{"ServerRef", kServerRefFields};
constexpr Field kSyncRuleFields[] = {{"path", true}, {"mode", true}};
constexpr RecordSpec kSyncRule{"SyncRule", kSyncRuleFields};
constexpr Field kServerEntryFields[] = {{"name", true}, {"address", true}};
constexpr RecordSpec kServerEntry{"ServerEntry", kServerEntryFields};

Status read_native_launch(Reader& r, NativeLaunch& out) {
    // Reset first, so that "args" and "userDir" are empty when the document leaves them out. The
    // other record readers here begin the same way.
    out = NativeLaunch{};
    return r.record(kLaunch, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.binary);
            case 1: return read(r, out.args);
            default: return read(r, out.user_dir);
        }
    });
}

Status read_profile_access(Reader& r, ProfileAccess& out) {
    out = ProfileAccess{};
    return r.record(kAccess, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.visible);
            case 1: return read(r, out.permission);
            default: return read(r, out.is_protected);
        }
    });
}

Status read_memory(Reader& r, MemoryConfig& out) {
    // The three numbers are read as they stand; no order between minimum, default and maximum is
    // checked here.
    out = MemoryConfig{};
    return r.record(kMemory, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.default_mb);
            case 1: return read(r, out.min_mb);
            default: return read(r, out.max_mb);
        }
    });
}

Status read_jvm(Reader& r, JvmConfig& out) {
    out = JvmConfig{};
    return r.record(kJvm,
                    [&](std::size_t f) -> Status { return f == 0 ? read_memory(r, out.memory) : read(r, out.args); });
}

Status read_server_ref(Reader& r, ServerRef& out) {
    out = ServerRef{};
    return r.record(kServerRef, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.host);
            // The port is a std::uint16_t, so this picks the u16 overload, whose type can hold no
            // more than 65535.
            case 1: return read(r, out.port);
            default: return read(r, out.auto_join);
        }
    });
}

Status read_sync_rule(Reader& r, SyncRule& out) {
    out = SyncRule{};
    return r.record(kSyncRule, [&](std::size_t f) -> Status {
        // The mode's number is its place in kSyncModeNames, cast straight to SyncMode, so the two
        // must keep one order: "once" is at 2 and gives SyncMode::Once.
        return f == 0 ? read(r, out.path) : read_enum(r, out.mode, kSyncModeNames);
    });
}

Status read_server_entry(Reader& r, ServerEntry& out) {
    out = ServerEntry{};
    return r.record(kServerEntry, [&](std::size_t f) -> Status { return read(r, f == 0 ? out.name : out.address); });
}

}  // namespace

Status read_index_profile(Reader& r, IndexProfile& out) {
    // The defaults set here stand for keys that are left out: without "game" the profile stays
    // Game::Minecraft, and without "launch" or "server" those stay empty.
    out = IndexProfile{};
    return r.record(kProfile, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.name);
            case 1: return read_enum(r, out.game, kGameNames);
            case 2: return read_optional(r, out.launch, read_native_launch);
            // A left-out description stays an empty string; unlike launch and server, it has no
            // branch that turns null into none.
            case 3: return read(r, out.description);
            case 4: return read_profile_access(r, out.access);
            case 5: return read(r, out.runtime);
            case 6: return read_jvm(r, out.jvm);
            case 7: return read(r, out.game_args);
            case 8: return read_optional(r, out.server, read_server_ref);
            case 9: return read_list(r, out.sync_rules, read_sync_rule);
            case 10: return read_list(r, out.feature_groups, read_feature_group);
            case 11: return read_list(r, out.features, read_feature);
            default: return read_list(r, out.servers, read_server_entry);
        }
    });
}

Status read_client_index_value(Reader& r, ClientIndex& out) {
    // The document the reader reads, when the model keeps it, stays.
    KeptText kept = std::move(out.document);
    // This assignment also replaces out.document with an empty one, which could free the very text
    // r is reading if the model were its last owner. So the document is taken out beforehand and
    // put back before the first file entry is read.
    out = ClientIndex{};
    out.document = std::move(kept);
    // Captures out by reference and hands each entry the model's own document, against which a
    // text can be checked by KeptText::text_of to become a view.
    const auto read_entry = [&out](Reader& rr, FileEntry& e) { return read_file_entry(rr, e, out.document); };
    return r.record(kIndex, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.format_version);
            case 1: return read(r, out.client_id);
            case 2: return read(r, out.generated_at);
            case 3: return read_index_profile(r, out.profile);
            case 4: return read_optional(r, out.version, read_version_block);
            // Entries may move as the vector grows, which is harmless: a moved IndexText keeps its
            // view, and the characters stay in the document.
            case 5: return read_list(r, out.files, read_entry);
            case 6: return read_optional(r, out.guard, read_file_ref);
            default: return read(r, out.signature);
        }
    });
}

}  // namespace index_detail

json::Result<ClientIndex> read_client_index(std::string_view document) {
    // The caller's view may end before the model does, so the text is copied once into a string
    // that the model can keep.
    return read_client_index(std::string(document));
}

json::Result<ClientIndex> read_client_index(std::string&& document) {
    // The string gets its final place on the heap before anything points into it. Moving the
    // shared pointer into the model below leaves the characters where they are, so the reader and
    // all views made from it stay valid.
    auto text = std::make_shared<const std::string>(std::move(document));
    json::Reader r(*text);
    ClientIndex index;
    index.document = index_detail::KeptText(std::move(text));
    if (auto st = index_detail::read_client_index_value(r, index); !st) return std::unexpected(std::move(st.error()));
    // Asked only after the whole value has been read; a fault here discards the finished index as
    // well.
    if (auto st = r.end(); !st) return std::unexpected(std::move(st.error()));
    // The local is moved into the result, which carries files and document along together. A copy
    // would instead give each file text its own block and leave the document behind.
    return index;
}

}  // namespace orvalis::core
