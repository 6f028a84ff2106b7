/*
 * lock() counts the caller into the key's entry under the table's mutex, then waits on the entry's
 * own mutex. The Guard's destructor undoes both through release(), and the last user out erases
 * the entry.
 */
#include "state/keyed_locks.hpp"

#include <utility>

namespace orvalis::app {

KeyedLocks::Guard::Guard(KeyedLocks& owner, Table::iterator slot) : owner_(&owner), slot_(slot) {}

// The moved-from guard is left with a null owner, so the slot is released once.
KeyedLocks::Guard::Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), slot_(other.slot_) {}

KeyedLocks::Guard::~Guard() {
    if (owner_ != nullptr) owner_->release(slot_);
}

KeyedLocks::Guard KeyedLocks::lock(std::string_view key) {
    Table::iterator slot;
    {
        std::scoped_lock hold(mutex_);
        slot = entries_.find(key);
        if (slot == entries_.end()) slot = entries_.emplace(std::string(key), std::make_unique<Entry>()).first;
        ++slot->second->users;
    }
    // Counted as a user, the entry stays while this thread waits outside the table's mutex.
    slot->second->mutex.lock();
    return Guard(*this, slot);
}

void KeyedLocks::release(Table::iterator slot) {
    // Unlocked before the count drops, since erasing the entry destroys this mutex.
    slot->second->mutex.unlock();
    std::scoped_lock hold(mutex_);
    if (--slot->second->users == 0) entries_.erase(slot);
}

std::size_t KeyedLocks::size() const {
    std::scoped_lock hold(mutex_);
    return entries_.size();
}

}  // namespace orvalis::app
