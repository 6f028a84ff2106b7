#include "session/key.hpp"

#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace orvalis::app {

std::optional<SessionKey> parse_key_text(std::string_view stored) {
    auto bytes = core::hex_decode(core::trim_unicode_space(stored));
    if (!bytes || bytes->size() != SessionKey{}.size()) return std::nullopt;
    SessionKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    std::fill(bytes->begin(), bytes->end(), std::uint8_t{0});
    return key;
}

std::string key_text(const SessionKey& key) { return core::hex_encode(key); }

SessionKeyEntry session_key_entry(platform::CredentialStore& store, std::string_view service) {
    return SessionKeyEntry(store, service);
}

namespace {

std::expected<SessionKey, KeyFault> decoded(std::string_view text) {
    if (auto key = parse_key_text(text)) return *key;
    return std::unexpected(KeyFault::Unusable);
}

std::expected<SessionKey, KeyFault> migrate(const SessionKeyEntry& primary, platform::CredentialStore& store,
                                            const std::string& legacy) {
    // Copied unchanged and judged only after the move: a malformed legacy
    // text moves too and then gives no key, as it would have in place.
    if (!primary.set_password(legacy)) return std::unexpected(KeyFault::Unusable);
    (void)session_key_entry(store, kLegacySessionKeyService).remove();
    return decoded(legacy);
}

std::expected<SessionKey, KeyFault> create_key(const SessionKeyEntry& primary) {
    SessionKey key{};
    if (!core::random_bytes(key)) return std::unexpected(KeyFault::Unusable);
    if (!primary.set_password(key_text(key))) return std::unexpected(KeyFault::Unusable);
    return key;
}

}  // namespace

std::expected<SessionKey, KeyFault> session_key(platform::CredentialStore& store, KeyUse use, SealedStore sealed) {
    const bool create = use == KeyUse::CreateIfMissing;
    auto primary = session_key_entry(store, kSessionKeyService);
    auto stored = primary.password();
    if (!stored) return std::unexpected(KeyFault::Unusable);
    if (*stored) return decoded(**stored);
    auto legacy = session_key_entry(store, kLegacySessionKeyService).password();
    // A legacy entry that cannot be read may still hold the key the store was
    // written under; a new key would orphan it and the next save would
    // overwrite the store. Without a sealed store nothing can be orphaned.
    if (!legacy) {
        if (!create || sealed == SealedStore::Present) return std::unexpected(KeyFault::Unusable);
        return create_key(primary);
    }
    if (*legacy) return migrate(primary, store, **legacy);
    if (!create) return std::unexpected(KeyFault::NotCreated);
    return create_key(primary);
}

}  // namespace orvalis::app
