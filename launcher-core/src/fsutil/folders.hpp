#pragma once

// The folders one run (a check, a batch of downloads) opens below its roots:
// each opened once, one component at a time below its already open parent
// and never through a link, then held until the run ends, when they are
// closed together. A run that looks at or writes many files in few folders
// thus pays one open per folder instead of one per file, and no close per
// file.
//
// A folder is the one the run first opened at its place: one renamed away
// during the run still receives what the run puts there, and a link put in
// its place is never followed (as with a Root opened before the swap).
// forget() lets a caller that failed there resolve the place afresh.

#include "errors/os_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core {

class Root;

// The most folders a run holds at once when it is not told: as many as
// leave most of the descriptor limit to the rest of the process. The first
// call raises the soft limit toward the hard one for that.
std::size_t held_folders_bound();

// What a run's folder descriptors serve: *at calls alone (looking at,
// making, renaming and removing what is in them: opened O_PATH, which costs
// the kernel less to open and close), or listings and syncs of the folders
// as well.
enum class FolderUse { AtCallsOnly, Full };

class OpenFolders {
    struct Entry;

public:
    // `bound`: the most folders held at once (0: held_folders_bound()).
    // Past it the least recently used one that nobody is using is closed.
    explicit OpenFolders(FolderUse use = FolderUse::Full, std::size_t bound = 0);
    // Closes every held folder; a run of adjacent descriptors in one call.
    ~OpenFolders();
    OpenFolders(const OpenFolders&) = delete;
    OpenFolders& operator=(const OpenFolders&) = delete;

    // A folder's descriptor, open for as long as the lease lives whatever
    // the cache closes meanwhile. Safe to use from the thread holding it.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { reset(); }
        int fd() const { return fd_; }
        explicit operator bool() const { return fd_ >= 0; }
        // Lets the folder go (closing it when the lease alone owned it).
        void reset() noexcept;
        // A lease on a descriptor it owns alone, closed with it.
        static Lease owning(int fd) { return Lease(nullptr, nullptr, fd, true); }

    private:
        friend class OpenFolders;
        Lease(OpenFolders* owner, Entry* entry, int fd, bool owns)
            : owner_(owner), entry_(entry), fd_(fd), owns_(owns) {}
        OpenFolders* owner_ = nullptr;
        Entry* entry_ = nullptr;
        int fd_ = -1;
        bool owns_ = false;  // without an owner: closed with the lease (else a root's own)
    };

    // The folder `folder` below `root` (a checked relative path's text, or
    // empty for the root itself). What is not held yet is opened below the
    // nearest held folder on its way, one component at a time, none
    // through a link: a link on the way fails (ELOOP), so does a file
    // (ENOTDIR), a missing folder ENOENT. `root` outlives this cache.
    std::expected<Lease, OsError> open(const Root& root, std::string_view folder);
    // The same, with the missing folders made; a file on the way fails
    // with EEXIST, as mkdir answers.
    std::expected<Lease, OsError> make(const Root& root, std::string_view folder);
    // Lets go of `folder`, every folder on its way and every folder below
    // it, held for `root`: the next open resolves them again from the root.
    // What another user is opening meanwhile is not kept either.
    void forget(const Root& root, std::string_view folder);

    // How many folders are held now.
    std::size_t held() const;
    std::size_t bound() const { return bound_; }

private:
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};

    // A held folder, or one let go of while leased: a slot whose address
    // stays while the cache lives (leases point at it).
    struct Entry {
        int fd = -1;  // -1: a free slot
        int leases = 0;
        int root = -1;         // the root's descriptor: a key is this and the path below it
        bool retired = false;  // out of the table, closed once its last lease goes
        std::uint32_t index = 0;
        std::uint32_t newer = kNone;  // the neighbours in use order while held
        std::uint32_t older = kNone;  // (the next free slot once free)
        std::uint32_t key_size = 0;
        std::size_t key_at = 0;  // its path's text in keys_ while held
        std::uint64_t hash = 0;
    };
    static constexpr std::size_t kChunk = 256;  // slots per block

    std::expected<Lease, OsError> reach(const Root& root, std::string_view folder, bool create);
    // A lease on the held `e`, now the most recently used (under the mutex).
    Lease lend(Entry* e);
    Entry& slot(std::uint32_t index) { return chunks_[index / kChunk][index % kChunk]; }
    // The held folder `key` below `root` whose hash is `hash`, if any.
    Entry* find(int root, std::uint64_t hash, std::string_view key);
    // Keeps `fd` as that folder; none when every held one is in use and the
    // bound is reached.
    Entry* keep(int root, std::uint64_t hash, std::string_view key, int fd);
    // Out of the cache: closed now, or when its last lease goes.
    void retire(Entry& e);
    void free_slot(Entry& e);
    void release(Entry* entry) noexcept;
    // Into and out of the hash table; grow() doubles it.
    void place(std::uint32_t index);
    void unplace(const Entry& e);
    void grow();
    // keys_ rewritten with the held folders' paths alone.
    void compact_keys();

    int open_flags_;
    std::size_t bound_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Entry[]>> chunks_;
    std::uint32_t slots_ = 0;  // slots made so far
    std::uint32_t free_ = kNone;
    std::uint32_t newest_ = kNone;  // the held ones in use order
    std::uint32_t oldest_ = kNone;
    std::size_t held_ = 0;
    // The held ones by hash, open addressing: the hash's top half and the
    // slot's index + 1 in each cell, 0 in an empty one.
    std::vector<std::uint64_t> table_;
    unsigned shift_ = 64;
    std::string keys_;  // the held folders' paths, one after another
    std::size_t dead_key_bytes_ = 0;
    std::uint64_t forgets_ = 0;  // how many forget() calls so far
};

// The folders on the way to one folder at a time, for a walk that asks for
// folders in path order (the folders of a sorted list of files): each is
// opened once, one component below its open parent and never through a link
// (O_PATH: for *at calls alone), and held while the walk is at or below it;
// the ones it has left are closed together at its end. Such a walk finds a
// folder by comparing its path with the last one: nothing hashed, no table,
// no lock. One thread at a time; `root` outlives it.
class FolderChain {
public:
    // `bound`: the most descriptors held at once, open and left behind
    // (0: held_folders_bound()); past it the ones left are closed at once.
    explicit FolderChain(const Root& root, std::size_t bound = 0);
    ~FolderChain();
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    // The descriptor of `folder` below the root (a checked relative path's
    // text, or empty for the root itself), good until the next call: a link
    // on the way fails (ELOOP), so does a file (ENOTDIR), a missing folder
    // ENOENT. A folder below one that failed fails alike without a call.
    std::expected<int, OsError> open(std::string_view folder);

private:
    int root_fd_;
    std::size_t bound_;
    std::string path_;  // the folders held now: path_.substr(0, held_[k].end) is the k-th
    struct Held {
        std::size_t end;
        int fd;
    };
    std::vector<Held> held_;
    std::vector<int> left_;  // folders the walk has left, closed together
    std::string failed_;     // the folder whose open failed last, and why
    int failed_errno_ = 0;
};

}  // namespace orvalis::core
