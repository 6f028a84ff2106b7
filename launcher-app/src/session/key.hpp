#pragma once

// The session store's key: 32 random bytes kept as 64 lowercase hexadecimal
// characters in the credential store, never in a file. Earlier installations
// kept it under another service name; it is moved on first use.

#include "crypto/aead.hpp"
#include "platform/credential_store.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kSessionKeyService = "orvalis-launcher";
inline constexpr std::string_view kLegacySessionKeyService = "tarvex-launcher";
inline constexpr std::string_view kSessionKeyUser = "session-key";

using SessionKey = core::Aes256Key;

// The stored text as a key: surrounding whitespace trimmed, hexadecimal
// digits in either case, exactly 32 bytes. None for any other text.
std::optional<SessionKey> parse_key_text(std::string_view stored);
// 64 lowercase hexadecimal characters, high nibble first.
std::string key_text(const SessionKey& key);

// One credential-store entry of the key: (service, "session-key").
class SessionKeyEntry {
public:
    SessionKeyEntry(platform::CredentialStore& store, std::string_view service) : store_(store), service_(service) {}
    std::expected<std::optional<std::string>, platform::CredentialError> password() const {
        return store_.read(service_, kSessionKeyUser);
    }
    std::expected<void, platform::CredentialError> set_password(std::string_view text) const {
        return store_.write(service_, kSessionKeyUser, text);
    }
    std::expected<void, platform::CredentialError> remove() const { return store_.remove(service_, kSessionKeyUser); }

private:
    platform::CredentialStore& store_;
    std::string service_;
};

// The handle on (service, "session-key"). The store is addressed per call,
// so making the handle cannot fail; a store that cannot be reached fails
// each operation instead.
SessionKeyEntry session_key_entry(platform::CredentialStore& store, std::string_view service);

// Why no key came back.
enum class KeyFault {
    NotCreated,  // neither entry exists and the key was only to be read
    Unusable,    // the store failed, a stored text is no key, or a write failed
};

// Whether a missing key is made.
enum class KeyUse { ReadOnly, CreateIfMissing };
// Whether a sealed store exists that only an earlier key could open.
enum class SealedStore { Absent, Present };

// The key, migrating the legacy entry when the primary one is absent and,
// with CreateIfMissing, drawing and storing a new key when neither exists. A
// stored text that is no key is left in place and never replaced. A legacy
// entry that cannot be read may hold the key of a sealed store: a new key is
// then made only when no sealed store is present (none a key could open).
std::expected<SessionKey, KeyFault> session_key(platform::CredentialStore& store, KeyUse use,
                                                SealedStore sealed = SealedStore::Present);

}  // namespace orvalis::app
