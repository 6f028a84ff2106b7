#include "verify/listed_files.hpp"

#include "errors/errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace orvalis::core {

namespace {

// A listed key as the sort takes it: its first sixteen bytes as two
// numbers (most comparisons end there, without reading the key), the key's
// place in the store of keys in index order, and its place in index order
// (of equal keys, the earlier first).
struct SortKey {
    std::uint64_t head[2];
    std::uint32_t key_at;
    std::uint32_t key_size;
    std::uint32_t at;
};

constexpr std::size_t kHead = sizeof(SortKey::head);

SortKey sort_key(std::string_view key, std::size_t key_at, std::size_t at) {
    // Bytes past the end count as 0, which no checked key holds: a key
    // that is a prefix of another comes first, as in byte order.
    unsigned char bytes[kHead] = {};
    std::memcpy(bytes, key.data(), std::min(key.size(), kHead));
    SortKey out{{0, 0},
                static_cast<std::uint32_t>(key_at),
                static_cast<std::uint32_t>(key.size()),
                static_cast<std::uint32_t>(at)};
    for (std::size_t i = 0; i < kHead; ++i) out.head[i / 8] = out.head[i / 8] << 8 | bytes[i];
    return out;
}

// Byte order of the keys in `store`, then index order.
struct SortBefore {
    const char* store;
    std::string_view key(const SortKey& k) const { return {store + k.key_at, k.key_size}; }
    bool operator()(const SortKey& a, const SortKey& b) const {
        if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
        // Equal heads: the first sixteen bytes are equal, and so are the
        // lengths of keys that end within them.
        const std::string_view ka = key(a), kb = key(b);
        if (ka.size() > kHead || kb.size() > kHead) {
            if (const int order = ka.substr(std::min(ka.size(), kHead)).compare(kb.substr(std::min(kb.size(), kHead)));
                order != 0)
                return order < 0;
        }
        return a.at < b.at;
    }
};

// Whether `files` (sorted, one per key) lists `key`.
bool lists(const std::vector<ListedFile>& files, std::string_view key) {
    auto at = std::lower_bound(files.begin(), files.end(), key,
                               [](const ListedFile& f, std::string_view k) { return f.key() < k; });
    return at != files.end() && at->key() == key;
}

// The folder part of `key` ("a/b/" of "a/b/c"; "" for a name at the top).
std::string_view folder_of(std::string_view key) {
    const std::size_t slash = key.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash + 1);
}

// One name cannot be a file and a folder at once; whichever landed second
// would fail, or a later sync would undo the earlier. Each folder on a
// key's way is looked up once for a run of keys in it.
std::expected<void, PlanError> no_file_is_a_folder(const std::vector<ListedFile>& files) {
    std::string_view checked_folder;
    for (const ListedFile& listed : files) {
        const std::string_view key = listed.key();
        const std::string_view folder = folder_of(key);
        if (!checked_folder.empty() && folder == checked_folder) continue;
        for (std::size_t at = key.find('/'); at != std::string_view::npos; at = key.find('/', at + 1)) {
            // The folders a previous key's folder shares were looked up for it.
            if (at < checked_folder.size() && key.substr(0, at + 1) == checked_folder.substr(0, at + 1)) continue;
            if (lists(files, key.substr(0, at)))
                return std::unexpected(PlanError{PlanError::Kind::PlaceTaken,
                                                 fmt::format(fmt::runtime(kListedFileAndFolder), key.substr(0, at))});
        }
        checked_folder = folder;
    }
    return {};
}

}  // namespace

std::expected<ListedGameFiles, PlanError> listed_game_files(const ClientIndex& index,
                                                            const std::set<std::string>& enabled) {
    // Every path is checked first, in index order; the entry's path is the
    // model's, which outlives the list.
    std::vector<ListedFile> in_index;
    in_index.reserve(index.files.size());
    std::size_t key_bytes = 0;
    for (const auto& entry : index.files) {
        if (entry.feature && !enabled.contains(entry.feature->str())) continue;
        auto rel = checked_relative_view(entry.path);
        if (!rel) return std::unexpected(PlanError{PlanError::Kind::UnsafePath, error_text(rel.error())});
        key_bytes += rel->text().size();
        in_index.push_back(ListedFile{std::move(*rel), &entry, {}});
    }
    // The keys one after the other in index order, read on as they are checked.
    std::vector<char> in_order(key_bytes);
    std::vector<SortKey> order;
    order.reserve(in_index.size());
    std::size_t used = 0;
    for (std::size_t i = 0; i < in_index.size(); ++i) {
        const std::string_view key = in_index[i].rel.text();
        std::memcpy(in_order.data() + used, key.data(), key.size());
        order.push_back(sort_key(key, used, i));
        used += key.size();
    }
    // In key order, entries of one key in index order; an index written in
    // path order is taken as it is.
    const SortBefore before{in_order.data()};
    if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
    // Of entries that name one file, the last in index order counts; each
    // key is copied once more, in key order, into the list's own store.
    ListedGameFiles out;
    out.keys_.resize(key_bytes);
    out.files_.reserve(order.size());
    used = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::string_view key = before.key(order[k]);
        if (k + 1 < order.size() && before.key(order[k + 1]) == key) continue;
        std::memcpy(out.keys_.data() + used, key.data(), key.size());
        ListedFile& listed = in_index[order[k].at];
        listed.key_text = std::string_view(out.keys_.data() + used, key.size());
        used += key.size();
        out.files_.push_back(std::move(listed));
    }
    if (auto r = no_file_is_a_folder(out.files_); !r) return std::unexpected(std::move(r.error()));
    return out;
}

ListedSizes listed_sizes(const ListedGameFiles& files) {
    ListedSizes out;
    out.reserve(files.size());
    for (const auto& listed : files) out.emplace_back(listed.key(), listed.entry->size);
    return out;
}

}  // namespace orvalis::core
