#pragma once

// A client's game folder (<data>/instances/<clientId>/main): what is there,
// and what the index and the profile's sync rules make of it.

#include "errors/os_error.hpp"
#include "hashcache/hashcache.hpp"
#include "index/model.hpp"
#include "verify/listed_files.hpp"
#include "verify/plan.hpp"

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalis::core {

struct LocalFile {
    DigestText sha256;  // 64 lowercase hex, or kUnreadDigest for a file that was not read
    std::uint64_t size = 0;
    // The path below the scanned folder as the file system spells it, the
    // only one the file is removed by, where that is not its key (a name
    // that is not UTF-8); empty where the key is that path, as for most.
    std::string spelled;
    bool link = false;  // a link to a regular file, never read through
    // The path below the scanned folder that the file under `key` stands at.
    std::string_view below(std::string_view key) const { return spelled.empty() ? key : std::string_view(spelled); }
    friend bool operator==(const LocalFile&, const LocalFile&) = default;
};

// Keyed by the path below the game folder, components joined with "/", each
// name as UTF-8 (an ill-formed name gets U+FFFD in its key); byte order.
// One sorted array, not a tree: a scan appends its files in key order, and
// the plan and the counts walk them side by side with other sorted lists.
// The keys lie in one store of the list's own, one after the other as they
// were given, so no key is a block of its own.
class LocalFiles {
    struct Row {
        std::size_t key_at = 0;  // in keys_
        std::size_t key_size = 0;
        LocalFile file;
    };

public:
    // A file as the list gives it: its key (a view into the list, valid
    // until the list changes) and the file.
    struct value_type {
        std::string_view first;
        const LocalFile& second;
    };

    // Read-only, as a tree's keys are: a key changed in place would break the order.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = LocalFiles::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = LocalFiles::value_type;
        struct pointer {
            LocalFiles::value_type file;
            const LocalFiles::value_type* operator->() const { return &file; }
        };

        const_iterator() = default;
        reference operator*() const { return {list_->key_at(at_), list_->rows_[at_].file}; }
        pointer operator->() const { return {**this}; }
        reference operator[](difference_type n) const { return *(*this + n); }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return {list_, at_++}; }
        const_iterator& operator--() { return --at_, *this; }
        const_iterator operator--(int) { return {list_, at_--}; }
        const_iterator& operator+=(difference_type n) { return at_ += static_cast<std::size_t>(n), *this; }
        const_iterator& operator-=(difference_type n) { return at_ -= static_cast<std::size_t>(n), *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

    private:
        friend class LocalFiles;
        const_iterator(const LocalFiles* list, std::size_t at) : list_(list), at_(at) {}
        const LocalFiles* list_ = nullptr;
        std::size_t at_ = 0;
    };

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, rows_.size()}; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

    // The key at place `at` in key order.
    std::string_view key_at(std::size_t at) const {
        return std::string_view(keys_).substr(rows_[at].key_at, rows_[at].key_size);
    }
    // The first file whose key is not before `key`.
    const_iterator lower_bound(std::string_view key) const;
    const_iterator find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != end(); }
    // The file under `key`; std::out_of_range when there is none.
    const LocalFile& at(std::string_view key) const;
    // The file under `key`, made empty in its place when there is none.
    LocalFile& operator[](std::string_view key);
    // Adds a file after every key so far; a key equal to the last replaces
    // it (of two names sharing a key, the later counts). A key before the
    // last is put in its place.
    void append(std::string_view key, LocalFile file);
    // Room for `files` files whose keys take `key_bytes` in all.
    void reserve(std::size_t files, std::size_t key_bytes = 0) {
        rows_.reserve(files);
        keys_.reserve(key_bytes);
    }
    // Sets the digest of the file at place `at` in key order (its key stays).
    void set_digest(std::size_t at, DigestText digest) { rows_.at(at).file.sha256 = std::move(digest); }

    // The same keys in the same order with equal files (however the keys are stored).
    friend bool operator==(const LocalFiles& a, const LocalFiles& b);

private:
    std::size_t place_of(std::string_view key) const;
    std::vector<Row> rows_;
    std::string keys_;
};

// The digest recorded for a file that is not read: no digest equals it.
inline constexpr std::string_view kUnreadDigest = "-";

// Every regular file below `folder`, hashed through the cache (afresh in a
// full check) under the key instance_game_prefix(client_id) + its path. A folder
// that is missing or not a folder is an empty scan. Every folder is opened
// through the rooted layer and its entries examined relative to it, no link
// followed: a link to a regular file is recorded with kUnreadDigest and never
// read through (so a listed one is fetched again and replaced, and one the
// rules remove goes as the link itself); a link to a folder is not entered,
// so nothing outside the folder is ever listed. A folder that cannot be
// listed or a file that cannot be hashed fails the scan. With `listed`, a
// file listed there with another length is not read: it is recorded with
// kUnreadDigest, as its length already says it matches nothing. A set
// `cancel` ends the hashing between two blocks: the scan then fails with
// ECANCELED.
std::expected<LocalFiles, OsError> scan_local_files(const std::filesystem::path& folder, HashCache& cache,
                                                    CheckDepth depth, std::string_view client_id,
                                                    const ListedSizes* listed = nullptr,
                                                    const std::atomic<bool>* cancel = nullptr);

// A download needs a place that an entry the sync rules keep ("once",
// "ignore") stands in: the listed path, then the entry in its way.
inline constexpr std::string_view kPlaceKept = "нельзя разместить {}: на его месте {}, а syncRules не дают его удалить";

// Downloads for the listed files (the index's `files` without a feature or
// with an enabled one) and removals of the local files that are not listed
// and whose mode is "verify". A listed path counts in its canonical form
// (see RelPath) for the local file, the rules, the cache key and the
// destination; of entries that name one file the last counts. Job urls are
// "clients/<clientId>/main/" and the path as the index writes it,
// percent-encoded. What stands where a download needs its place becomes a
// clearing (and no removal): a link where a folder is needed always, another
// entry unless the rules keep it. Fails, before anything is compared, on a
// sync rule that does not compile, a listed path that is not safe, a path
// listed as file and folder, or a listed jar (or the native game's binary,
// or a class-path entry of an enabled feature) without a 64-hex digest.
// With `game` (the game folder opened as a root, which outlives the batch)
// every job lands below it, no link on the way followed.
std::expected<SyncPlan, PlanError> plan_instance_files(const ClientIndex& index, const std::set<std::string>& enabled,
                                                       std::string_view client_id,
                                                       const std::filesystem::path& game_folder,
                                                       const LocalFiles& local, const Root* game = nullptr);
// The same with the listed files taken once (listed_game_files of the same
// index and `enabled`), so a sync checks each listed path once.
std::expected<SyncPlan, PlanError> plan_instance_files(const ClientIndex& index, const ListedGameFiles& listed,
                                                       const std::set<std::string>& enabled, std::string_view client_id,
                                                       const std::filesystem::path& game_folder,
                                                       const LocalFiles& local, const Root* game = nullptr);

// Removes each entry below `root` that stands in a download's way, through
// the rooted layer: a folder with all it holds (links inside removed as
// links), anything else by its own name, so nothing is ever removed through
// a link, on the way or at the name. Gone already is no error; a path that
// is not below `root` is refused (EINVAL).
std::expected<void, OsError> clear_places(const Root& root, std::span<const std::filesystem::path> paths);

}  // namespace orvalis::core
