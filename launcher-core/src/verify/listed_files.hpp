#pragma once

// The files a client's index lists for one run, by canonical path.

#include "fsutil/fsutil.hpp"
#include "index/model.hpp"
#include "verify/plan.hpp"

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalis::core {

// The index lists a path both as a file and as a folder of other files.
inline constexpr std::string_view kListedFileAndFolder = "индекс называет {} и файлом, и папкой";

// A listed file of one run: its canonical path (a view into the entry's
// own path where that is canonical), the entry that won it, and the key a
// scan gives the file (the same text, kept by the list it stands in).
struct ListedFile {
    RelPathView rel;
    const FileEntry* entry;
    std::string_view key_text;
    // The key a scan gives the file: its canonical path.
    std::string_view key() const { return key_text; }
};

// The files the index lists for `enabled` (its `files` without a feature or
// with an enabled one), one per canonical path in the paths' byte order,
// each path checked once; of entries that name one file the last counts.
// The keys lie one after the other in that order in a store of the list's
// own, so every walk of them in order reads on in memory. The entries point
// into the index, which must outlive the list.
class ListedGameFiles {
public:
    using value_type = ListedFile;
    using const_iterator = std::vector<ListedFile>::const_iterator;

    const_iterator begin() const { return files_.begin(); }
    const_iterator end() const { return files_.end(); }
    std::size_t size() const { return files_.size(); }
    bool empty() const { return files_.empty(); }
    const ListedFile& operator[](std::size_t at) const { return files_[at]; }

private:
    friend std::expected<ListedGameFiles, PlanError> listed_game_files(const ClientIndex& index,
                                                                       const std::set<std::string>& enabled);
    std::vector<ListedFile> files_;
    std::vector<char> keys_;  // moved with the list: the views stay
};

// Fails on a listed path that is not safe or a path listed as file and folder.
std::expected<ListedGameFiles, PlanError> listed_game_files(const ClientIndex& index,
                                                            const std::set<std::string>& enabled);

// The length each listed file must have, by the key a scan gives it: one
// entry per key, in the keys' byte order. The keys are views into the
// ListedGameFiles they were taken from, which must outlive them.
using ListedSizes = std::vector<std::pair<std::string_view, std::uint64_t>>;

// The lengths of `files`, by their keys (views into `files`).
ListedSizes listed_sizes(const ListedGameFiles& files);

}  // namespace orvalis::core
