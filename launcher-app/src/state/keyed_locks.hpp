#pragma once

// One mutex per key, for work that must run one at a time per name (a cache
// entry, a client's feature file, an account's renewal) while other names go
// on. A key's mutex exists only while someone holds or waits for it, so a
// long run that touches many names keeps no entry for each of them.
//
//     auto hold = state.banner_locks.lock(name);  // released at the end of scope

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvalis::app {

class KeyedLocks {
    struct Entry {
        std::mutex mutex;
        std::size_t users = 0;  // holders and waiters; guarded by the table's mutex
    };
    using Table = std::map<std::string, std::unique_ptr<Entry>, std::less<>>;

public:
    // Holds one key's mutex from construction to destruction.
    class [[nodiscard]] Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

    private:
        friend class KeyedLocks;
        Guard(KeyedLocks& owner, Table::iterator slot);
        KeyedLocks* owner_;
        Table::iterator slot_;
    };

    KeyedLocks() = default;
    KeyedLocks(const KeyedLocks&) = delete;
    KeyedLocks& operator=(const KeyedLocks&) = delete;

    // Waits until no one else holds `key`.
    Guard lock(std::string_view key);

    // How many keys are held or waited for now.
    std::size_t size() const;

private:
    void release(Table::iterator slot);

    mutable std::mutex mutex_;
    Table entries_;  // guarded by mutex_
};

}  // namespace orvalis::app
