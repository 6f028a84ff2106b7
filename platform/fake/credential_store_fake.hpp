#pragma once

// An in-memory credential store for tests. Entries hold any text (malformed
// keys included); each operation can be told to fail, for every entry or for
// one service, and reads can be told to answer "absent" whatever is held.

#include "platform/credential_store.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace orvalis::platform {

class FakeCredentialStore final : public CredentialStore {
public:
    enum class Op { Read, Write, Remove };

    // The text a failing operation reports.
    static constexpr std::string_view kFailureText = "credential store unavailable";

    std::expected<std::optional<std::string>, CredentialError> read(std::string_view service,
                                                                    std::string_view user) override;
    std::expected<void, CredentialError> write(std::string_view service, std::string_view user,
                                               std::string_view secret) override;
    std::expected<void, CredentialError> remove(std::string_view service, std::string_view user) override;

    // Direct access that bypasses faults and counters.
    void set(std::string_view service, std::string_view user, std::string_view text);
    void erase(std::string_view service, std::string_view user);
    std::optional<std::string> get(std::string_view service, std::string_view user) const;
    std::size_t size() const;

    // `op` fails for entries of `service`, or for every entry when `service` is empty.
    void fail(Op op, std::string_view service = {});
    // Reads answer "absent" (for `service`, or every entry when empty).
    void answer_absent(std::string_view service = {});
    void clear_faults();

    // How many calls reached the store through the interface.
    std::size_t calls() const;
    std::size_t calls(Op op) const;

private:
    using Key = std::pair<std::string, std::string>;
    bool matches(const std::set<std::string>& services, std::string_view service) const;
    bool failing(Op op, std::string_view service) const;
    void count(Op op);

    mutable std::mutex mutex_;
    std::map<Key, std::string> entries_;
    std::map<Op, std::set<std::string>> failures_;  // "" means every service
    std::set<std::string> absent_;
    std::map<Op, std::size_t> calls_;
};

}  // namespace orvalis::platform
