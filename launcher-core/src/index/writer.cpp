/*
 * Serialises the index model by walking it once, top down, with one small template per record,
 * each taking the writer it emits to. Because the templates are generic, the same walk yields text
 * through StreamWriter and a value through TreeWriter, so member order and omissions cannot differ
 * between the two. A parent emits a key and the child then emits exactly one value after it, so
 * those two calls must stay paired. Pretty listed files take a separate path that fills the
 * stream's buffer directly, and it has to be changed together with file_entry.
 */
#include "index/writer.hpp"

#include "json/stream_writer.hpp"
#include "json/tree_writer.hpp"

#include <charconv>
#include <cstring>
#include <type_traits>
#include <variant>

namespace orvalis::core {

namespace {

using json::StreamWriter;

// The enumerator's number is the index into the table, so names must stand in the enum's own order
// and a new enumerator needs its name added at the same place.
template <class E, std::size_t N>
std::string_view enum_text(E e, const std::string_view (&names)[N]) {
    return names[static_cast<std::size_t>(e)];
}

// An empty list still gives the key with an empty array; a caller that wants the member left out
// has to test for that itself.
template <class W>
void texts(W& w, std::string_view name, const std::vector<std::string>& list) {
    w.key(name).begin_array();
    for (const auto& s : list) w.string(s);
    w.end_array();
}

template <class W, class T, class F>
void list(W& w, std::string_view name, const std::vector<T>& items, F&& each) {
    w.key(name).begin_array();
    for (const auto& item : items) each(w, item);
    w.end_array();
}

// Each absent half is omitted rather than written as null, so a rule with neither name nor arch
// gives an empty object.
template <class W>
void os_rule(W& w, const OsRule& os) {
    w.begin_object();
    if (os.name) w.member("name", *os.name);
    if (os.arch) w.member("arch", *os.arch);
    w.end_object();
}

template <class W>
void rule(W& w, const Rule& r) {
    w.begin_object().member("action", enum_text(r.action, kRuleActionNames));
    if (r.os) os_rule(w.key("os"), *r.os);
    w.end_object();
}

template <class W>
void natives(W& w, const Natives& n) {
    w.begin_object().member("classifier", n.classifier);
    texts(w, "extractExclude", n.extract_exclude);
    w.end_object();
}

template <class W>
void file_ref(W& w, const FileRef& f) {
    w.begin_object().member("path", f.path).member("sha256", f.sha256).member("size", f.size).end_object();
}

template <class W>
void file_entry(W& w, const FileEntry& f) {
    w.begin_object().member("path", f.path).member("sha256", f.sha256).member("size", f.size);
    if (f.feature) w.member("feature", *f.feature);
    w.end_object();
}

// A text that the JSON form writes as it is between quotes: no control
// character, quotation mark or backslash. Eight bytes are looked at a time;
// each test below is exact for whether any byte of the eight matches.
bool plain_text(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101U;
    constexpr std::uint64_t kHigh = 0x8080808080808080U;
    // Subtracting one makes a zero byte borrow and turn to 0xFF, which sets its high bit; `~v`
    // drops bytes whose high bit was set before. A borrow can also mark the byte above, but only
    // when a real zero lies below it, so the yes or no answer stays right.
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    std::uint64_t found = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t v;
        std::memcpy(&v, s.data() + i, 8);
        // The first term finds bytes under 0x20: 0x1F less 0x20 wraps to 0xFF, while 0x20 gives 0.
        // Bytes from 0x80 up are masked out, so UTF-8 text counts as plain. The XORs turn a
        // quotation mark or a backslash into zero for has_zero to find.
        found |= ((v - kOnes * 0x20) & ~v & kHigh) | has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\'));
    }
    bool plain = found == 0;
    // The last bytes, at most seven, are tested singly because an eight byte load would run past
    // the end of the text.
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        plain &= c >= 0x20 && c != '"' && c != '\\';
    }
    return plain;
}

// Copies without a bounds check and returns the next free place; the caller must have reserved the
// room.
char* put(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

char* put_line(char* p, std::size_t indent) {
    *p++ = '\n';
    std::memset(p, ' ', indent);
    return p + indent;
}

// A listed file in the pretty layout written in place, byte for byte what
// file_entry writes: the file list is nearly all of a manifest, and most of
// its texts need no escape. A text that does goes the general way.
void pretty_file_entry(StreamWriter& w, const FileEntry& f) {
    const std::string_view sha = f.sha256.view();
    // One text needing an escape sends the whole entry to file_entry. The test comes before
    // raw_value, so nothing of the entry has been written when the general way starts.
    if (!plain_text(f.path) || !plain_text(sha) || (f.feature && !plain_text(*f.feature))) {
        file_entry(w, f);
        return;
    }
    // The code below begins at the opening brace, so whatever separates this entry from the one
    // before must be in the buffer by now; `before` is therefore measured after this call.
    std::string& out = w.raw_value();
    // Two spaces a level, with members one level deeper than the entry: at depth 2 members start
    // after 6 spaces and the closing brace after 4.
    const std::size_t inner = 2 * (w.depth() + 1);
    // The marks, the keys and a number of up to 20 digits take less than 96
    // bytes; five line ends each start a line of at most `inner` spaces.
    const std::size_t most = 96 + 5 * inner + f.path.size() + sha.size() + (f.feature ? f.feature->size() : 0);
    // The fixed part with a feature comes to 68 bytes, counting 20 digits, and five line feeds
    // make it 73, which is within the 96. A new member or longer key has to be added to this
    // bound, since the writes below don't check it.
    const std::size_t before = out.size();
    // Keeps the text already in the buffer and skips zero filling the new part. The lambda gets
    // the start of the whole string, not of the added room, hence the offset by `before`.
    out.resize_and_overwrite(before + most, [&](char* start, std::size_t) {
        char* p = start + before;
        *p++ = '{';
        p = put_line(p, inner);
        p = put(p, R"("path": ")");
        p = put(p, f.path);
        p = put(p, "\",");
        p = put_line(p, inner);
        p = put(p, R"("sha256": ")");
        p = put(p, sha);
        p = put(p, "\",");
        p = put_line(p, inner);
        p = put(p, R"("size": )");
        // The largest unsigned 64-bit number has 20 digits, so the conversion always fits and its
        // error code needs no look.
        p = std::to_chars(p, p + 20, f.size).ptr;
        if (f.feature) {
            *p++ = ',';
            p = put_line(p, inner);
            p = put(p, R"("feature": ")");
            p = put(p, *f.feature);
            *p++ = '"';
        }
        p = put_line(p, inner - 2);
        *p++ = '}';
        // The returned length counts from the string's start, old text included; the unused part
        // of the estimate is cut off here.
        return static_cast<std::size_t>(p - start);
    });
}

template <class W>
void files(W& w, const std::vector<FileEntry>& entries) {
    // pretty_file_entry accepts only a StreamWriter, so this must be decided at compile time: with
    // a plain `if`, the TreeWriter form would not compile.
    if constexpr (std::is_same_v<W, StreamWriter>) {
        if (w.pretty()) {
            list(w, "files", entries, pretty_file_entry);
            return;
        }
    }
    list(w, "files", entries, file_entry<W>);
}

template <class W>
void library(W& w, const Library& l) {
    w.begin_object().member("name", l.name).member("path", l.path).member("sha256", l.sha256).member("size", l.size);
    // Empty rules are left out here, which the reader accepts because the member is optional for a
    // library.
    if (!l.rules.empty()) list(w, "rules", l.rules, rule<W>);
    if (l.natives) natives(w.key("natives"), *l.natives);
    w.member("classpath", l.classpath).end_object();
}

template <class W>
void argument(W& w, const Argument& a) {
    if (const auto* plain = std::get_if<std::string>(&a)) {
        w.string(*plain);
        return;
    }
    const auto& c = std::get<ConditionalArgument>(a);
    w.begin_object();
    // Written even when empty, unlike a library's rules: the reader requires "rules" in a
    // conditional argument.
    list(w, "rules", c.rules, rule<W>);
    // Keeps the form that was read: a single text stays a string, and a list of one text stays an
    // array.
    if (const auto* one = std::get_if<std::string>(&c.value)) w.member("value", *one);
    else texts(w, "value", std::get<std::vector<std::string>>(c.value));
    w.end_object();
}

template <class W>
void arguments(W& w, const Arguments& a) {
    w.begin_object();
    list(w, "jvm", a.jvm, argument<W>);
    list(w, "game", a.game, argument<W>);
    w.end_object();
}

template <class W>
void asset_index_ref(W& w, const AssetIndexRef& a) {
    w.begin_object()
        .member("id", a.id)
        .member("path", a.path)
        .member("sha256", a.sha256)
        .member("totalSize", a.total_size)
        .end_object();
}

template <class W>
void version_block(W& w, const VersionBlock& v) {
    // The braces around java_major widen it to the 64-bit number type and refuse to compile if the
    // conversion could lose a value.
    w.begin_object()
        .member("id", v.id)
        .member("javaMajor", std::uint64_t{v.java_major})
        .member("mainClass", v.main_class);
    file_ref(w.key("clientJar"), v.client_jar);
    list(w, "libraries", v.libraries, library<W>);
    if (v.arguments) arguments(w.key("arguments"), *v.arguments);
    if (v.minecraft_arguments) w.member("minecraftArguments", *v.minecraft_arguments);
    asset_index_ref(w.key("assetIndex"), v.asset_index);
    w.end_object();
}

template <class W>
void feature_group(W& w, const FeatureGroup& g) {
    w.begin_object().member("id", g.id).member("name", g.name).end_object();
}

template <class W>
void feature_access(W& w, const FeatureAccess& a) {
    w.begin_object().member("visible", a.visible);
    if (a.permission) w.member("permission", *a.permission);
    if (a.locked_text) w.member("lockedText", *a.locked_text);
    w.end_object();
}

template <class W>
void feature_action(W& w, const FeatureAction& a) {
    w.begin_object().member("type", enum_text(a.kind, kFeatureActionKindNames));
    // All kinds share one `items` list, and the kind alone picks the key: Files and Classpath give
    // "paths", any other kind gives "args".
    const bool paths = a.kind == FeatureActionKind::Files || a.kind == FeatureActionKind::Classpath;
    texts(w, paths ? "paths" : "args", a.items);
    w.end_object();
}

template <class W>
void trigger(W& w, const Trigger& t) {
    // The key is left open on purpose; exactly one of the two branches below must supply its
    // value, as a string or as a number.
    w.begin_object().member("type", enum_text(t.kind, kTriggerKindNames)).key("value");
    if (const auto* text = std::get_if<std::string>(&t.value)) w.string(*text);
    else w.number(std::get<std::uint32_t>(t.value));
    w.end_object();
}

template <class W>
void feature(W& w, const Feature& f) {
    w.begin_object().member("id", f.id).member("name", f.name);
    if (f.info) w.member("info", *f.info);
    if (f.group) w.member("group", *f.group);
    w.member("default", f.default_on);
    feature_access(w.key("access"), f.access);
    list(w, "actions", f.actions, feature_action<W>);
    texts(w, "requires", f.requires_ids);
    texts(w, "conflicts", f.conflicts);
    list(w, "triggers", f.triggers, trigger<W>);
    w.end_object();
}

template <class W>
void native_launch(W& w, const NativeLaunch& n) {
    w.begin_object().member("binary", n.binary);
    texts(w, "args", n.args);
    // An absent user directory is written as null, so the key is always present, unlike the
    // optional members that are skipped.
    w.key("userDir");
    if (n.user_dir) w.string(*n.user_dir);
    else w.null();
    w.end_object();
}

template <class W>
void profile_access(W& w, const ProfileAccess& a) {
    w.begin_object().member("visible", a.visible);
    if (a.permission) w.member("permission", *a.permission);
    w.member("protected", a.is_protected).end_object();
}

template <class W>
void jvm_config(W& w, const JvmConfig& j) {
    w.begin_object().key("memory").begin_object();
    w.member("defaultMb", std::uint64_t{j.memory.default_mb})
        .member("minMb", std::uint64_t{j.memory.min_mb})
        .member("maxMb", std::uint64_t{j.memory.max_mb})
        .end_object();
    texts(w, "args", j.args);
    w.end_object();
}

template <class W>
void server_ref(W& w, const ServerRef& s) {
    w.begin_object()
        .member("host", s.host)
        .member("port", std::uint64_t{s.port})
        .member("autoJoin", s.auto_join)
        .end_object();
}

template <class W>
void sync_rule(W& w, const SyncRule& r) {
    w.begin_object().member("path", r.path).member("mode", enum_text(r.mode, kSyncModeNames)).end_object();
}

template <class W>
void server_entry(W& w, const ServerEntry& s) {
    w.begin_object().member("name", s.name).member("address", s.address).end_object();
}

template <class W>
void index_profile(W& w, const IndexProfile& p) {
    w.begin_object().member("name", p.name).member("game", enum_text(p.game, kGameNames));
    if (p.launch) native_launch(w.key("launch"), *p.launch);
    w.member("description", p.description);
    profile_access(w.key("access"), p.access);
    w.member("runtime", p.runtime);
    jvm_config(w.key("jvm"), p.jvm);
    texts(w, "gameArgs", p.game_args);
    // An absent server is null, whereas an absent launch above is omitted altogether.
    w.key("server");
    if (p.server) server_ref(w, *p.server);
    else w.null();
    list(w, "syncRules", p.sync_rules, sync_rule<W>);
    list(w, "featureGroups", p.feature_groups, feature_group<W>);
    list(w, "features", p.features, feature<W>);
    // The one list of the profile that disappears when empty; the others are written as empty
    // arrays.
    if (!p.servers.empty()) list(w, "servers", p.servers, server_entry<W>);
    w.end_object();
}

// A first guess at the output's size, so that the buffer seldom grows: the
// file list dominates every real index.
std::size_t expected_size(const ClientIndex& index, bool pretty) {
    std::size_t libraries = index.version ? index.version->libraries.size() : 0;
    // For 1000 files and no version block this gives 204096 bytes pretty and 164096 compact. It is
    // only a starting size, so a poor guess doesn't change the output.
    return 4096 + (index.files.size() + libraries) * (pretty ? 200 : 160);
}

// The whole document, into a StreamWriter (text) or a TreeWriter (a value).
template <class W>
void index_document(W& w, const ClientIndex& index) {
    // The order of these calls is the order of members in each output form, so moving one changes
    // the manifest's bytes.
    w.begin_object()
        .member("formatVersion", std::uint64_t{index.format_version})
        .member("clientId", index.client_id)
        .member("generatedAt", index.generated_at);
    index_profile(w.key("profile"), index.profile);
    if (index.version) version_block(w.key("version"), *index.version);
    files(w, index.files);
    if (index.guard) file_ref(w.key("guard"), *index.guard);
    if (index.signature) w.member("signature", *index.signature);
    w.end_object();
}

std::string write_index(const ClientIndex& index, StreamWriter::Layout layout) {
    StreamWriter w(layout, expected_size(index, layout == StreamWriter::Layout::kPretty));
    index_document(w, index);
    return std::move(w).take();
}

}  // namespace

std::string manifest_json_bytes(const ClientIndex& index) { return write_index(index, StreamWriter::Layout::kPretty); }

// Uses the same walk and layout as manifest_json_bytes, so the joined pieces equal its result. The
// sink gets views, so it must copy what it wants to keep, and finish has to follow the last member
// to end the output.
void manifest_json_pieces(const ClientIndex& index, const std::function<void(std::string_view)>& sink) {
    StreamWriter w(StreamWriter::Layout::kPretty, 64 * 1024, sink);
    index_document(w, index);
    w.finish();
}

std::string client_index_compact(const ClientIndex& index) {
    return write_index(index, StreamWriter::Layout::kCompact);
}

json::Value client_index_value(const ClientIndex& index) {
    json::TreeWriter w;
    index_document(w, index);
    return std::move(w).take();
}

}  // namespace orvalis::core
