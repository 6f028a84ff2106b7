#pragma once

// The operating system's credential store: small secret texts kept across
// runs, each addressed by a (service, user) pair. On Linux this is the
// Secret Service (libsecret); tests use the in-memory fake.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::platform {

// A failure of the credential store itself (no session bus, a locked or
// missing collection, a refused request), in the backend's own words. The
// absence of an entry is never a failure.
struct CredentialError {
    std::string text;
    friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The entry's text; none when the entry does not exist.
    virtual std::expected<std::optional<std::string>, CredentialError> read(std::string_view service,
                                                                            std::string_view user) = 0;
    // Creates the entry or replaces its text.
    virtual std::expected<void, CredentialError> write(std::string_view service, std::string_view user,
                                                       std::string_view secret) = 0;
    // Deleting an entry that does not exist succeeds.
    virtual std::expected<void, CredentialError> remove(std::string_view service, std::string_view user) = 0;
};

// The system's credential store (the Secret Service on Linux). There is no
// file fallback: without a reachable keyring every call fails.
std::unique_ptr<CredentialStore> make_system_credential_store();

// A locked keyring: the system store leaves its unlock prompt to the player
// for as long as they take, and tells a listener when the prompt opens and
// how it ended.
enum class UnlockStage { Prompting, Unlocked, StaysLocked };
using UnlockListener = std::function<void(UnlockStage)>;
// Replaces the listener (none: nobody is told); called on the reading thread.
void set_unlock_listener(UnlockListener on_stage);

}  // namespace orvalis::platform
