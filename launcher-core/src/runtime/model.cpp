/*
 * Reads the runtimes index and a runtime's manifest from JSON into the model structs in a single
 * pass. Each record has a field table, and the reader hands the callback the position of the key
 * it met, so callbacks read values straight into their members. Nested records and maps go through
 * the same Reader, which holds the place in the text, so each callback must consume its value
 * before it returns. Both parsers end in finish, which lets a value out only when the whole text
 * was accepted.
 */
#include "runtime/model.hpp"

#include "json/reader.hpp"

namespace orvalis::core {

namespace {

using json::Field;
using json::into;
using json::Reader;
using json::RecordSpec;
using json::Status;

// The order of a table is what the `switch` or `if` on `f` below counts by: moving "runtimes" to
// the front would send it to case 0. The flag says whether the key must be present.
constexpr Field kIndexFields[] = {{"formatVersion", true}, {"runtimes", true}, {"signature", false}};
constexpr RecordSpec kIndex{"RuntimesIndex", kIndexFields};
constexpr Field kEntryFields[] = {{"major", true}, {"platforms", true}};
constexpr RecordSpec kEntry{"RuntimeEntry", kEntryFields};
constexpr Field kPlatformFields[] = {
    {"archive", true}, {"sha256", true}, {"size", true}, {"manifest", true}, {"manifestSha256", true}};
constexpr RecordSpec kPlatform{"RuntimePlatform", kPlatformFields};
constexpr Field kManifestFields[] = {{"files", true}};
constexpr RecordSpec kManifest{"RuntimeManifest", kManifestFields};
// "executable" may be left out, and the member then keeps its default, false.
constexpr Field kFileFields[] = {{"path", true}, {"sha256", true}, {"size", true}, {"executable", false}};
constexpr RecordSpec kFile{"RuntimeFile", kFileFields};

Status read_platform(Reader& r, RuntimePlatform& out) {
    return r.record(kPlatform, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return into(r.string(), out.archive);
            case 1: return into(r.string(), out.sha256);
            case 2: return into(r.u64(), out.size);
            case 3: return into(r.string(), out.manifest);
            // The last index, 4: "manifestSha256".
            default: return into(r.string(), out.manifest_sha256);
        }
    });
}

Status read_entry(Reader& r, RuntimeEntry& out) {
    return r.record(kEntry, [&](std::size_t f) -> Status {
        if (f == 0) return into(r.u32(), out.major);
        out.platforms.clear();
        return r.map([&](std::string key) -> Status {
            // A fresh value for each key, so a repeated key replaces the whole earlier build and
            // inherits none of its members.
            RuntimePlatform p;
            if (auto s = read_platform(r, p); !s) return s;
            out.platforms.insert_or_assign(std::move(key), std::move(p));
            return {};
        });
    });
}

Status read_file(Reader& r, RuntimeFile& out) {
    return r.record(kFile, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return into(r.string(), out.path);
            case 1: return into(r.string(), out.sha256);
            case 2: return into(r.u64(), out.size);
            default: return into(r.boolean(), out.executable);
        }
    });
}

template <class T>
json::Result<T> finish(Reader& r, Status st, T value) {
    // The end of the text is checked only after a successful record, so the first error is the one
    // reported.
    if (st) st = r.end();
    if (!st) return std::unexpected(std::move(st.error()));
    return value;
}

}  // namespace

json::Result<RuntimesIndex> parse_runtimes_index(std::string_view text) {
    Reader r(text);
    RuntimesIndex index;
    auto st = r.record(kIndex, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return into(r.u32(), index.format_version);
            case 1:
                index.runtimes.clear();
                return r.map([&](std::string id) -> Status {
                    RuntimeEntry entry;
                    if (auto s = read_entry(r, entry); !s) return s;
                    index.runtimes.insert_or_assign(std::move(id), std::move(entry));
                    return {};
                });
            // Without the key this case does not run and `signature` stays empty.
            default: return into(r.optional([&] { return r.string(); }), index.signature);
        }
    });
    return finish(r, std::move(st), std::move(index));
}

json::Result<RuntimeManifest> parse_runtime_manifest(std::string_view text) {
    Reader r(text);
    RuntimeManifest manifest;
    // The index goes unused because the table has a single key.
    auto st = r.record(kManifest, [&](std::size_t) -> Status {
        return r.seq([&]() -> Status {
            // The element is added first and filled in place, so a failure leaves a half-read file
            // at the back; finish then drops the whole manifest.
            manifest.files.emplace_back();
            return read_file(r, manifest.files.back());
        });
    });
    return finish(r, std::move(st), std::move(manifest));
}

}  // namespace orvalis::core
