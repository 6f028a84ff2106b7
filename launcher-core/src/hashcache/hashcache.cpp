/*
 * Keeps SHA-256 digests of files by key, with the size and modification time seen when each was
 * hashed, and reads and writes that table as JSON. A query takes the file's metadata first and
 * answers from the table when both numbers match; otherwise it hashes the file and stores the
 * result through remember, which raises the changed flag only for a real difference. Text goes
 * first to a strict reader of the written form and, if that declines, to the general JSON reader.
 * Entries sit in a sorted array plus a map of late keys, which settle merges before they are
 * needed in order, even in const methods.
 */
#include "hashcache/hashcache.hpp"

#include "crypto/hash.hpp"
#include "fsutil/document.hpp"
#include "fsutil/root.hpp"
#include "json/reader.hpp"
#include "json/stream_writer.hpp"
#include "text/ascii.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace orvalis::core {

namespace {

using json::Field;
using json::Reader;
using json::RecordSpec;
using json::Status;

constexpr Field kCacheFields[] = {{"entries", true}};
constexpr RecordSpec kCacheSpec{"HashCache", kCacheFields};
// A field's position here is the number that read_entry switches on, so this array and those cases
// must change together.
constexpr Field kEntryFields[] = {{"size", true}, {"mtime_millis", true}, {"sha256", true}};
constexpr RecordSpec kEntrySpec{"CacheEntry", kEntryFields};

Status read_entry(Reader& r, CacheEntry& out) {
    return r.record(kEntrySpec, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return json::into(r.u64(), out.size);
            case 1: return json::into(r.u64(), out.mtime_millis);
            default: {
                auto text = r.string();
                if (!text) return std::unexpected(std::move(text.error()));
                out.sha256 = *text;
                return {};
            }
        }
    });
}

std::expected<HashCache, json::Error> parse_hash_cache(std::string_view text) {
    Reader r(text);
    HashCache cache;
    // The field number is ignored because kCacheFields names a single field.
    auto st = r.record(kCacheSpec, [&](std::size_t) -> Status {
        return r.map([&](std::string key) -> Status {
            CacheEntry entry;
            if (auto s = read_entry(r, entry); !s) return s;
            cache.entries.insert_or_assign(std::move(key), std::move(entry));
            return {};
        });
    });
    // Asked only after the record was read well, so that an earlier error is the one reported.
    if (st) st = r.end();
    if (!st) return std::unexpected(std::move(st.error()));
    return cache;
}

// The form hash_cache_json writes, read without the general reader: keys
// and digests of plain ASCII without escapes, numbers of digits only, keys
// in ascending byte order. Anything else (an older or hand-edited file, a
// key that needs an escape) gives none, and the general reader takes the
// text, so both read every file alike.
class CompactReader {
public:
    explicit CompactReader(std::string_view text) : t_(text) {}

    // A nullopt means "not this form" and is no error: the partly filled cache is dropped and
    // hash_cache_from_text starts over on the whole text.
    std::optional<HashCache> read() {
        HashCache cache;
        // About 120 bytes per entry in this form.
        cache.entries.reserve(t_.size() / 100);
        if (!literal(R"({"entries":{)")) return std::nullopt;
        // An empty table has to be caught here, since the loop below asks for a key first.
        if (literal("}}")) return at_end() ? std::optional(std::move(cache)) : std::nullopt;
        std::string_view last;  // the key before, a view into the text
        for (;;) {
            std::string_view key;
            CacheEntry entry;
            if (!plain_string(key) || !literal(R"(:{"size":)") || !number(entry.size) ||
                !literal(R"(,"mtime_millis":)") || !number(entry.mtime_millis) || !literal(R"(,"sha256":)"))
                return std::nullopt;
            std::string_view digest;
            if (!plain_string(digest) || !literal("}")) return std::nullopt;
            // Refuses a repeated key as well as a descending one: "a" then "a" gives none, just as
            // "b" then "a" does. The first key is exempt because `last` starts out empty, and an
            // empty first key would not come after it.
            if (!cache.entries.empty() && !(last < key)) return std::nullopt;
            last = key;
            entry.sha256 = digest;
            // After every key so far: appended, no search.
            cache.entries.insert_or_assign(key, std::move(entry));
            if (literal(",")) continue;
            if (literal("}}") && at_end()) return cache;
            return std::nullopt;
        }
    }

private:
    // Moves at_ only on a full match, so read can try "," and then "}}" at the same place. The
    // substr call needs at_ to be no greater than the text's size, and moving only over bytes that
    // are there keeps it so.
    bool literal(std::string_view lit) {
        if (t_.substr(at_, lit.size()) != lit) return false;
        at_ += lit.size();
        return true;
    }
    // A quoted text up to its closing mark, taken only when every byte
    // before that mark is printable ASCII other than a backslash. Eight bytes
    // are looked at a time: each mask below is exact at its lowest set bit
    // (a false mark only ever lies above a true one), so a bad byte is
    // before the closing mark exactly when a bad mask's bit is below the
    // quote mask's lowest bit.
    bool plain_string(std::string_view& out) {
        if (at_ >= t_.size() || t_[at_] != '"') return false;
        constexpr std::uint64_t kOnes = 0x0101010101010101U;
        constexpr std::uint64_t kHigh = 0x8080808080808080U;
        // Sets the high bit of a byte that is zero. The subtraction can borrow into the next byte
        // up: the two low bytes 00 01 (in text, a quote followed by '#', after the XOR) are both
        // marked, though only the first is zero. That is why only the lowest mark counts below.
        const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
        const std::size_t begin = at_ + 1;
        std::size_t i = begin;
        for (; i + 8 <= t_.size(); i += 8) {
            std::uint64_t v;
            std::memcpy(&v, t_.data() + i, 8);
            // Puts the first character in the lowest bits on either byte order, so that the lowest
            // mark is the earliest character.
            if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
            const std::uint64_t quote = has_zero(v ^ (kOnes * '"'));
            const std::uint64_t bad = ((v - kOnes * 0x20) & ~v & kHigh) | has_zero(v ^ (kOnes * '\\')) | (v & kHigh);
            if (quote == 0) {
                // A false mark comes with a true one below it, so any mark in these eight bytes
                // proves that a bad byte is there.
                if (bad != 0) return false;
                continue;
            }
            // quote & (0 - quote) keeps the lowest mark alone, and less one it covers the bits
            // below. With the quote at byte 2 the mark is bit 23 and the mask is bits 0 to 22: a
            // bad byte 1 (bit 15) is refused, while a bad byte 3 (bit 31) lies past the string and
            // is ignored. The next line gets the byte back as 23 / 8 = 2.
            if ((bad & ((quote & (0 - quote)) - 1)) != 0) return false;
            return take(begin, i + static_cast<std::size_t>(std::countr_zero(quote)) / 8, out);
        }
        // Fewer than eight bytes are left, too few for another load, so the same rules are applied
        // one byte at a time.
        for (; i < t_.size(); ++i) {
            const auto c = static_cast<unsigned char>(t_[i]);
            if (c == '"') return take(begin, i, out);
            if (c == '\\' || c < 0x20 || c >= 0x80) return false;
        }
        return false;
    }
    // `end` is the place of the closing quote; reading goes on one past it. The result is a view
    // into the text, so nothing is copied.
    bool take(std::size_t begin, std::size_t end, std::string_view& out) {
        out = t_.substr(begin, end - begin);
        at_ = end + 1;
        return true;
    }
    bool number(std::uint64_t& out) { return core::read_plain_u64(t_, at_, out); }
    bool at_end() const { return at_ == t_.size(); }

    std::string_view t_;
    std::size_t at_ = 0;
};

std::expected<std::string, OsError> hash_and_store(HashCache& cache, std::string_view key, const Root& root,
                                                   const RelPath& rel, const FileMeta& meta) {
    // A failed hash returns before remember is reached, so the entry held under the key stays as
    // it was.
    auto digest = sha256_file(root, rel);
    if (!digest) return digest;
    // The metadata is the one taken before reading: a file that changes while
    // it is hashed is hashed again next time.
    remember(cache, key, CacheEntry{meta.size, meta.mtime_millis, *digest});
    return digest;
}

}  // namespace

std::uint64_t mtime_millis(std::int64_t seconds, long nanoseconds) {
    // Without this a negative count would become a huge unsigned number. For other times, 5 s and
    // 7,999,999 ns give 5007.
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * 1000u + static_cast<std::uint64_t>(nanoseconds) / 1'000'000u;
}

FileMeta meta_from_stat(const struct ::stat& st) {
    return {S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size),
            mtime_millis(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

std::expected<FileMeta, OsError> file_meta(const Root& root, const RelPath& rel) {
    auto folder = root.open_parent(rel);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // fstatat needs a null-terminated name, which this string supplies.
    const std::string name(name_of(rel));
    struct stat st {};
    if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(OsError::from_errno(errno));
    return meta_from_stat(st);
}

namespace {

// Compares an entry with a bare key, the argument order std::lower_bound uses, so a search builds
// no entry.
bool key_before(const CacheEntries::value_type& e, std::string_view key) { return e.first < key; }

}  // namespace

// Goes through insert_or_assign, so the list may be in any order, a repeated key keeps its last
// entry, and the key bytes are copied into this object's store.
CacheEntries::CacheEntries(std::initializer_list<value_type> entries) {
    for (const auto& [key, entry] : entries) insert_or_assign(key, entry);
}

CacheEntries::CacheEntries(const CacheEntries& other) { copy_from(other); }

CacheEntries& CacheEntries::operator=(const CacheEntries& other) {
    // Without this test, clear would empty the source before it is copied.
    if (this != &other) {
        clear();
        copy_from(other);
    }
    return *this;
}

// Moving blocks_ hands over the blocks without moving their bytes, so the key views and free_ stay
// valid here. `other` is then cleared so that it keeps no view into blocks it no longer owns.
CacheEntries::CacheEntries(CacheEntries&& other) noexcept
    : sorted_(std::move(other.sorted_)),
      added_(std::move(other.added_)),
      blocks_(std::move(other.blocks_)),
      free_(std::exchange(other.free_, nullptr)),
      free_size_(std::exchange(other.free_size_, 0)) {
    other.clear();
}

CacheEntries& CacheEntries::operator=(CacheEntries&& other) noexcept {
    if (this != &other) {
        sorted_ = std::move(other.sorted_);
        added_ = std::move(other.added_);
        blocks_ = std::move(other.blocks_);
        free_ = std::exchange(other.free_, nullptr);
        free_size_ = std::exchange(other.free_size_, 0);
        other.clear();
    }
    return *this;
}

// Expects this object to be empty. Settling `other` first leaves one ordered array to walk, and
// keep gives the copy its own key bytes; views into the other store would dangle once that is
// gone.
void CacheEntries::copy_from(const CacheEntries& other) {
    other.settle();
    sorted_.reserve(other.sorted_.size());
    for (const auto& [key, entry] : other.sorted_) sorted_.emplace_back(keep(key), entry);
}

std::string_view CacheEntries::keep(std::string_view key) {
    // Blocks of 64 KiB hold a few hundred keys each; a key of more than a
    // quarter of one has a block of its own.
    constexpr std::size_t kBlock = 64 * 1024;
    if (key.empty()) return {};
    // The limit is 16,384 bytes: a key of 16,385 gets a block of its exact size. free_ and
    // free_size_ are left alone, so the shared block in use goes on being filled by later keys.
    if (key.size() > kBlock / 4) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(key.size()));
        std::copy(key.begin(), key.end(), blocks_.back().get());
        return {blocks_.back().get(), key.size()};
    }
    // What is left of the old block is given up. As keys here have at most 16,384 bytes, that is
    // less than a quarter of a block.
    if (key.size() > free_size_) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
        free_ = blocks_.back().get();
        free_size_ = kBlock;
    }
    std::copy(key.begin(), key.end(), free_);
    const std::string_view kept(free_, key.size());
    free_ += key.size();
    free_size_ -= key.size();
    return kept;
}

// Merges the late keys into the array: a, d with b, c waiting becomes a, b, c, d. It relies on no
// key being in both, which add's precondition ensures, since an equal key would end up twice.
// Entries move to a new array, so pointers and iterators taken earlier no longer hold, but the key
// bytes stay where they are.
void CacheEntries::settle() const {
    if (added_.empty()) return;
    std::vector<value_type> merged;
    merged.reserve(sorted_.size() + added_.size());
    auto held = sorted_.begin();
    for (auto& [key, entry] : added_) {
        for (; held != sorted_.end() && held->first < key; ++held) merged.push_back(std::move(*held));
        merged.emplace_back(key, std::move(entry));
    }
    for (; held != sorted_.end(); ++held) merged.push_back(std::move(*held));
    sorted_ = std::move(merged);
    added_.clear();
}

CacheEntries::const_iterator CacheEntries::begin() const {
    settle();
    return sorted_.begin();
}

// Once begin has merged, settle finds nothing to do here, so the two iterators belong to the same
// array.
CacheEntries::const_iterator CacheEntries::end() const {
    settle();
    return sorted_.end();
}

// The views go before the blocks they point into. free_ and free_size_ must be reset too, or the
// next keep would write into a released block.
void CacheEntries::clear() {
    sorted_.clear();
    added_.clear();
    blocks_.clear();
    free_ = nullptr;
    free_size_ = 0;
}

CacheEntries::const_iterator CacheEntries::lower_bound(std::string_view key) const {
    settle();
    return std::lower_bound(sorted_.begin(), sorted_.end(), key, key_before);
}

CacheEntries::const_iterator CacheEntries::find(std::string_view key) const {
    auto at = lower_bound(key);
    return at != sorted_.end() && at->first == key ? at : sorted_.end();
}

// Searches the array and then the late keys without merging, so lookups mixed with additions do
// not set off a merge each time.
const CacheEntry* CacheEntries::lookup(std::string_view key) const {
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), key, key_before);
    if (at != sorted_.end() && at->first == key) return &at->second;
    if (added_.empty()) return nullptr;
    auto apart = added_.find(key);
    return apart != added_.end() ? &apart->second : nullptr;
}

CacheEntry* CacheEntries::lookup(std::string_view key) {
    // as_const picks the const overload; without it this method would call itself.
    return const_cast<CacheEntry*>(std::as_const(*this).lookup(key));
}

const CacheEntry& CacheEntries::at(std::string_view key) const {
    if (const CacheEntry* held = lookup(key)) return *held;
    throw std::out_of_range("CacheEntries::at");
}

CacheEntry& CacheEntries::at(std::string_view key) { return const_cast<CacheEntry&>(std::as_const(*this).at(key)); }

CacheEntry& CacheEntries::operator[](std::string_view key) {
    if (CacheEntry* held = lookup(key)) return *held;
    return add(key, CacheEntry{});
}

// The key must not be held yet. With a and d in the array, e is appended and b waits in added_.
// Appending is right even while keys wait, because those all lie before the array's last key.
CacheEntry& CacheEntries::add(std::string_view key, CacheEntry entry) {
    const bool last = sorted_.empty() || sorted_.back().first < key;
    const std::string_view kept = keep(key);
    if (last) return sorted_.emplace_back(kept, std::move(entry)).second;
    return added_.emplace(kept, std::move(entry)).first->second;
}

void CacheEntries::insert_or_assign(std::string_view key, CacheEntry entry) {
    // A reader meets the keys in order: each one after the last is appended
    // without a search.
    if (added_.empty() && (sorted_.empty() || sorted_.back().first < key)) {
        sorted_.emplace_back(keep(key), std::move(entry));
        return;
    }
    // A key equal to the array's last fails the test above and is replaced here, without its bytes
    // being stored again.
    if (CacheEntry* held = lookup(key)) *held = std::move(entry);
    else add(key, std::move(entry));
}

bool CacheEntries::put(std::string_view key, CacheEntry entry) {
    if (CacheEntry* held = lookup(key)) {
        // An equal entry counts as nothing new, which is what keeps remember from raising
        // `changed`.
        if (*held == entry) return false;
        *held = std::move(entry);
        return true;
    }
    add(key, std::move(entry));
    return true;
}

// Both sides are merged first, so the order in which entries were added makes no difference. Keys
// compare by their text, not by where it is stored.
bool operator==(const CacheEntries& a, const CacheEntries& b) {
    a.settle();
    b.settle();
    return a.sorted_ == b.sorted_;
}

// The flag is only raised here. save_hash_cache takes a const cache, so it is still set after a
// save.
void remember(HashCache& cache, std::string_view key, CacheEntry entry) {
    if (cache.entries.put(key, std::move(entry))) cache.changed = true;
}

// The most bytes of `hashes.json` that are read: an entry per file of the
// largest clients is a few MiB.
constexpr std::uint64_t kHashCacheLimit = 64ULL * 1024 * 1024;

namespace {

// Failing to read costs only time: with no entries, the files are hashed again.
HashCache parsed_or_empty(const std::expected<std::string, OsError>& text) {
    if (!text) return {};
    return hash_cache_from_text(*text);
}

}  // namespace

// Both readers store entries directly and not through remember, so a loaded cache starts with
// `changed` false.
HashCache hash_cache_from_text(std::string_view text) {
    if (auto compact = CompactReader(text).read()) return std::move(*compact);
    auto cache = parse_hash_cache(text);
    if (!cache) return {};
    return std::move(*cache);
}

HashCache load_hash_cache(const Root& root, const RelPath& rel) {
    return parsed_or_empty(read_document(root, rel, kHashCacheLimit));
}

// Member names, their order and the absence of spaces must match the literals in
// CompactReader::read; otherwise files are still read, but by the general reader. Walking the
// entries settles them, which gives the ascending keys that reader asks for. An empty cache
// becomes {"entries":{}}.
std::string hash_cache_json(const HashCache& cache) {
    // About 120 bytes per entry: the key, three members, 64 hex digits.
    json::StreamWriter w(json::StreamWriter::Layout::kCompact, 32 + cache.entries.size() * 128);
    w.begin_object().key("entries").begin_object();
    for (const auto& [key, entry] : cache.entries) {
        w.key(key)
            .begin_object()
            .member("size", entry.size)
            .member("mtime_millis", entry.mtime_millis)
            .member("sha256", entry.sha256.view())
            .end_object();
    }
    w.end_object().end_object();
    return std::move(w).take();
}

std::expected<void, OsError> save_hash_cache(const HashCache& cache, const Root& root, const RelPath& rel) {
    // A path without a parent folder needs none made; otherwise the folders must be there before
    // the file is written.
    if (const auto folder = parent_of(rel)) {
        if (auto made = root.make_dirs(*folder); !made) return made;
    }
    return root.write_atomic(rel, hash_cache_json(cache));
}

// Both numbers must match exactly: an entry with size 10 and time 5000 is no hit for size 10 and
// time 5001. The pointer leads into the entry itself, so use it before the cache is added to or
// merged.
const DigestText* cached_digest(const HashCache& cache, std::string_view key, const FileMeta& meta) {
    const CacheEntry* e = cache.entries.lookup(key);
    if (e == nullptr) return nullptr;
    return e->size == meta.size && e->mtime_millis == meta.mtime_millis ? &e->sha256 : nullptr;
}

std::expected<std::string, OsError> cached_sha256(HashCache& cache, std::string_view key, const Root& root,
                                                  const RelPath& rel) {
    auto meta = file_meta(root, rel);
    if (!meta) return std::unexpected(std::move(meta.error()));
    if (const DigestText* hit = cached_digest(cache, key, *meta)) return hit->str();
    return hash_and_store(cache, key, root, rel, *meta);
}

// Skips the lookup, so it also catches content that changed while size and time stayed the same.
std::expected<std::string, OsError> rehash_file(HashCache& cache, std::string_view key, const Root& root,
                                                const RelPath& rel) {
    auto meta = file_meta(root, rel);
    if (!meta) return std::unexpected(std::move(meta.error()));
    return hash_and_store(cache, key, root, rel, *meta);
}

}  // namespace orvalis::core
