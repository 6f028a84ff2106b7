/*
 * Keeps entries in a map keyed by service and user, and answers calls through the store interface
 * from it. Such a call takes the lock, is counted, and is then checked against the configured
 * faults before it touches the entries. The direct-access methods take the same lock but skip
 * counting and faults, so a test can arrange or inspect entries without disturbing what it
 * measures.
 */
#include "platform/fake/credential_store_fake.hpp"

namespace orvalis::platform {

// An empty set matches nothing; a set holding the empty string matches whatever service is asked
// for.
bool FakeCredentialStore::matches(const std::set<std::string>& services, std::string_view service) const {
    return services.contains(std::string()) || services.contains(std::string(service));
}

// Runs with the mutex already held by the caller; locking it again here would deadlock, as it is
// not recursive.
bool FakeCredentialStore::failing(Op op, std::string_view service) const {
    auto it = failures_.find(op);
    return it != failures_.end() && matches(it->second, service);
}

void FakeCredentialStore::count(Op op) { ++calls_[op]; }

std::expected<std::optional<std::string>, CredentialError> FakeCredentialStore::read(std::string_view service,
                                                                                     std::string_view user) {
    std::scoped_lock lock(mutex_);
    // Counted before the fault check, so calls that fail are included.
    count(Op::Read);
    if (failing(Op::Read, service)) return std::unexpected(CredentialError{std::string(kFailureText)});
    // A configured failure wins over a configured absence. The entry itself stays in the map and
    // is still visible through direct access.
    if (matches(absent_, service)) return std::optional<std::string>{};
    auto it = entries_.find(Key(service, user));
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

std::expected<void, CredentialError> FakeCredentialStore::write(std::string_view service, std::string_view user,
                                                                std::string_view secret) {
    std::scoped_lock lock(mutex_);
    count(Op::Write);
    // Returning before the assignment leaves any earlier text intact when a write fails.
    if (failing(Op::Write, service)) return std::unexpected(CredentialError{std::string(kFailureText)});
    entries_[Key(service, user)] = std::string(secret);
    return {};
}

std::expected<void, CredentialError> FakeCredentialStore::remove(std::string_view service, std::string_view user) {
    std::scoped_lock lock(mutex_);
    count(Op::Remove);
    if (failing(Op::Remove, service)) return std::unexpected(CredentialError{std::string(kFailureText)});
    // Erasing a missing key does nothing, which gives the success the interface promises.
    entries_.erase(Key(service, user));
    return {};
}

void FakeCredentialStore::set(std::string_view service, std::string_view user, std::string_view text) {
    std::scoped_lock lock(mutex_);
    entries_[Key(service, user)] = std::string(text);
}

void FakeCredentialStore::erase(std::string_view service, std::string_view user) {
    std::scoped_lock lock(mutex_);
    entries_.erase(Key(service, user));
}

std::optional<std::string> FakeCredentialStore::get(std::string_view service, std::string_view user) const {
    std::scoped_lock lock(mutex_);
    auto it = entries_.find(Key(service, user));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::size_t FakeCredentialStore::size() const {
    std::scoped_lock lock(mutex_);
    return entries_.size();
}

void FakeCredentialStore::fail(Op op, std::string_view service) {
    std::scoped_lock lock(mutex_);
    failures_[op].insert(std::string(service));
}

void FakeCredentialStore::answer_absent(std::string_view service) {
    std::scoped_lock lock(mutex_);
    absent_.insert(std::string(service));
}

// Entries and call counts survive this.
void FakeCredentialStore::clear_faults() {
    std::scoped_lock lock(mutex_);
    failures_.clear();
    absent_.clear();
}

std::size_t FakeCredentialStore::calls() const {
    std::scoped_lock lock(mutex_);
    std::size_t n = 0;
    for (const auto& [op, c] : calls_) n += c;
    return n;
}

std::size_t FakeCredentialStore::calls(Op op) const {
    std::scoped_lock lock(mutex_);
    auto it = calls_.find(op);
    // An operation not yet called has no map entry and counts as zero.
    return it == calls_.end() ? 0 : it->second;
}

}  // namespace orvalis::platform
