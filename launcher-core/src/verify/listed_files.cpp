#include "verify/listed_files.hpp"

#include "errors/errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace orvalis::core {

namespace {

// A listed key as the sort takes it: its first eight bytes as one number
// (most comparisons end there, without reading the key), the key, and its
// place in index order (of equal keys, the earlier first).
struct SortKey {
    std::uint64_t head;
    std::string_view key;
    std::uint32_t at;
};

std::uint64_t head_of(std::string_view key) {
    // Bytes past the end count as 0, which no checked key holds: a key
    // that is a prefix of another comes first, as in byte order.
    unsigned char bytes[8] = {};
    std::memcpy(bytes, key.data(), std::min<std::size_t>(key.size(), 8));
    std::uint64_t head = 0;
    for (const unsigned char b : bytes) head = head << 8 | b;
    return head;
}

bool sort_before(const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    if (const int order = a.key.compare(b.key); order != 0) return order < 0;
    return a.at < b.at;
}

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
    // In key order, entries of one key in index order.
    std::vector<SortKey> order;
    order.reserve(in_index.size());
    for (std::size_t i = 0; i < in_index.size(); ++i) {
        const std::string_view key = in_index[i].rel.text();
        order.push_back({head_of(key), key, static_cast<std::uint32_t>(i)});
    }
    // An index written in path order is taken as it is.
    if (!std::is_sorted(order.begin(), order.end(), sort_before)) std::sort(order.begin(), order.end(), sort_before);
    // Of entries that name one file, the last in index order counts; each
    // key is copied once, in key order, into the list's own store.
    ListedGameFiles out;
    out.keys_.resize(key_bytes);
    out.files_.reserve(order.size());
    std::size_t used = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k + 1 < order.size() && order[k + 1].key == order[k].key) continue;
        const std::string_view key = order[k].key;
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
