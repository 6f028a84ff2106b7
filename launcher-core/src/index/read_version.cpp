// Readers of the version block, libraries, files and platform rules.

#include "index/read_records.hpp"

#include "text/ascii.hpp"
#include "text/utf8.hpp"

#include <cstdint>

namespace orvalis::core::index_detail {

namespace {

using json::Field;
using json::RecordSpec;

constexpr Field kRuleFields[] = {{"action", true}, {"os", false}};
constexpr RecordSpec kRule{"Rule", kRuleFields};
constexpr Field kOsRuleFields[] = {{"name", false}, {"arch", false}};
constexpr RecordSpec kOsRule{"OsRule", kOsRuleFields};
constexpr Field kNativesFields[] = {{"classifier", true}, {"extractExclude", false}};
constexpr RecordSpec kNatives{"Natives", kNativesFields};

constexpr Field kFileRefFields[] = {{"path", true}, {"sha256", true}, {"size", true}};
constexpr RecordSpec kFileRef{"FileRef", kFileRefFields};
constexpr Field kFileEntryFields[] = {{"path", true}, {"sha256", true}, {"size", true}, {"feature", false}};
constexpr RecordSpec kFileEntry{"FileEntry", kFileEntryFields};
constexpr Field kLibraryFields[] = {{"name", true},   {"path", true},     {"sha256", true},    {"size", true},
                                    {"rules", false}, {"natives", false}, {"classpath", false}};
constexpr RecordSpec kLibrary{"Library", kLibraryFields};
constexpr Field kAssetIndexRefFields[] = {{"id", true}, {"path", true}, {"sha256", true}, {"totalSize", true}};
constexpr RecordSpec kAssetIndexRef{"AssetIndexRef", kAssetIndexRefFields};
constexpr Field kArgumentsFields[] = {{"jvm", false}, {"game", false}};
constexpr RecordSpec kArguments{"Arguments", kArgumentsFields};
constexpr Field kConditionalFields[] = {{"rules", true}, {"value", true}};
constexpr RecordSpec kConditional{"variant Argument::Conditional", kConditionalFields};
constexpr Field kVersionFields[] = {
    {"id", true},        {"javaMajor", true},  {"mainClass", true},           {"clientJar", true},
    {"libraries", true}, {"arguments", false}, {"minecraftArguments", false}, {"assetIndex", true}};
constexpr RecordSpec kVersion{"VersionBlock", kVersionFields};

constexpr std::string_view kNoArgumentVariant = "data did not match any variant of untagged enum Argument";

Status read_os_rule(Reader& r, OsRule& out) {
    return r.record(kOsRule, [&](std::size_t f) -> Status { return f == 0 ? read(r, out.name) : read(r, out.arch); });
}

// One text or a list of texts; only read inside a conditional argument, whose
// failure hides this one's.
Status read_argument_value(Reader& r, ArgumentValue& out) {
    auto next = r.peek();
    if (next == '"') {
        std::string s;
        if (auto st = read(r, s); !st) return st;
        out = std::move(s);
        return {};
    }
    if (next == '[') {
        std::vector<std::string> list;
        if (auto st = read(r, list); !st) return st;
        out = std::move(list);
        return {};
    }
    return std::unexpected(r.error("data did not match any variant of untagged enum ArgumentValue"));
}

Status read_conditional(Reader& r, ConditionalArgument& out) {
    return r.record(kConditional, [&](std::size_t f) -> Status {
        return f == 0 ? read_rules(r, out.rules) : read_argument_value(r, out.value);
    });
}

}  // namespace

Status read_rule(Reader& r, Rule& out) {
    out = Rule{};
    return r.record(kRule, [&](std::size_t f) -> Status {
        if (f == 0) return read_enum(r, out.action, kRuleActionNames);
        return read_optional(r, out.os, read_os_rule);
    });
}

Status read_rules(Reader& r, std::vector<Rule>& out) { return read_list(r, out, read_rule); }

Status read_natives(Reader& r, Natives& out) {
    out = Natives{};
    return r.record(kNatives, [&](std::size_t f) -> Status {
        return f == 0 ? read(r, out.classifier) : read(r, out.extract_exclude);
    });
}

Status read_file_ref(Reader& r, FileRef& out) {
    out = FileRef{};
    return r.record(kFileRef, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.path);
            case 1: return read(r, out.sha256);
            default: return read(r, out.size);
        }
    });
}

namespace {

// The form the index's writers give a listed file, compact or laid out,
// {"path":"…","sha256":"…","size":N} with an optional "feature":"…" last,
// read straight from the text: texts without escapes or control characters
// and valid as UTF-8, the size in plain digits within 64 bits, only
// whitespace between the tokens. Any other text (another order, an escape,
// null, a fault) gives false and leaves `out` as it was, and the general
// reader then takes it from the same place, so both read every entry alike
// and every fault reads as before.
class WrittenFileEntry {
public:
    explicit WrittenFileEntry(std::string_view text) : t_(text) {}

    bool read(FileEntry& out, const KeptText& kept) {
        std::string_view path, sha256, feature;
        std::uint64_t size = 0;
        if (!token('{') || !key("path") || !plain(path) || !token(',') || !key("sha256") || !plain(sha256) ||
            !token(',') || !key("size") || !digits(size))
            return false;
        const bool featured = token(',');
        if (featured && (!key("feature") || !plain(feature))) return false;
        if (!token('}')) return false;
        out.path = kept.text_of(path);
        out.sha256 = kept.text_of(sha256);
        out.size = size;
        if (featured) out.feature.emplace(kept.text_of(feature));
        else out.feature.reset();
        return true;
    }
    std::size_t used() const { return at_; }

private:
    void space() {
        while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\n' || t_[at_] == '\t' || t_[at_] == '\r')) ++at_;
    }
    bool token(char c) {
        space();
        if (at_ >= t_.size() || t_[at_] != c) return false;
        ++at_;
        return true;
    }
    // A member's name and its colon.
    bool key(std::string_view name) {
        space();
        if (t_.size() - at_ < name.size() + 2 || t_[at_] != '"' || t_.substr(at_ + 1, name.size()) != name ||
            t_[at_ + 1 + name.size()] != '"')
            return false;
        at_ += name.size() + 2;
        return token(':');
    }
    bool plain(std::string_view& out) {
        space();
        if (at_ >= t_.size() || t_[at_] != '"') return false;
        const std::size_t begin = at_ + 1;
        const std::size_t end = t_.find('"', begin);
        if (end == std::string_view::npos) return false;
        const std::string_view text = t_.substr(begin, end - begin);
        // One pass without an early way out over what is mostly plain ASCII;
        // only a text with other bytes is looked at again.
        bool ascii = true;
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            ascii &= c != '\\' && c >= 0x20 && c < 0x80;
        }
        if (!ascii) {
            for (const char c : text)
                if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
            if (!is_valid_utf8(text)) return false;
        }
        out = text;
        at_ = end + 1;
        return true;
    }
    bool digits(std::uint64_t& out) {
        space();
        return core::read_plain_u64(t_, at_, out);
    }

    std::string_view t_;
    std::size_t at_ = 0;
};

}  // namespace

Status read_file_entry(Reader& r, FileEntry& out) { return read_file_entry(r, out, KeptText{}); }

Status read_file_entry(Reader& r, FileEntry& out, const KeptText& kept) {
    if (WrittenFileEntry written(r.ahead()); written.read(out, kept)) {
        r.step_over(written.used());
        return {};
    }
    out = FileEntry{};
    return r.record(kFileEntry, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.path);
            case 1: return read(r, out.sha256);
            case 2: return read(r, out.size);
            default: return read(r, out.feature);
        }
    });
}

Status read_library(Reader& r, Library& out) {
    out = Library{};
    return r.record(kLibrary, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.name);
            case 1: return read(r, out.path);
            case 2: return read(r, out.sha256);
            case 3: return read(r, out.size);
            case 4: return read_rules(r, out.rules);
            case 5: return read_optional(r, out.natives, read_natives);
            default: return read(r, out.classpath);
        }
    });
}

Status read_asset_index_ref(Reader& r, AssetIndexRef& out) {
    out = AssetIndexRef{};
    return r.record(kAssetIndexRef, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.id);
            case 1: return read(r, out.path);
            case 2: return read(r, out.sha256);
            default: return read(r, out.total_size);
        }
    });
}

// Untagged: a string, or an object read as the conditional form. The value is
// captured whole first, so its syntax faults are reported as they are; any
// other failure is the one fixed text, placed at the value's end.
Status read_argument(Reader& r, Argument& out) {
    auto captured = r.capture();
    if (!captured) return std::unexpected(captured.error());
    Reader sub(*captured);
    auto next = sub.peek();
    if (next == '"') {
        std::string s;
        if (auto st = read(sub, s); !st) return st;
        out = std::move(s);
        return {};
    }
    if (next == '{') {
        ConditionalArgument c;
        if (read_conditional(sub, c)) {
            out = std::move(c);
            return {};
        }
    }
    return std::unexpected(sub.error(std::string(kNoArgumentVariant)));
}

Status read_arguments(Reader& r, Arguments& out) {
    out = Arguments{};
    return r.record(kArguments,
                    [&](std::size_t f) -> Status { return read_list(r, f == 0 ? out.jvm : out.game, read_argument); });
}

Status read_version_block(Reader& r, VersionBlock& out) {
    out = VersionBlock{};
    return r.record(kVersion, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return read(r, out.id);
            case 1: return read(r, out.java_major);
            case 2: return read(r, out.main_class);
            case 3: return read_file_ref(r, out.client_jar);
            case 4: return read_list(r, out.libraries, read_library);
            case 5: return read_optional(r, out.arguments, read_arguments);
            case 6: return read(r, out.minecraft_arguments);
            default: return read_asset_index_ref(r, out.asset_index);
        }
    });
}

}  // namespace orvalis::core::index_detail
