#include "session/store.hpp"

#include "crypto/aead.hpp"
#include "crypto/random.hpp"
#include "fsutil/document.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "session/key.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

namespace orvalis::app {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view text_of(const std::vector<std::uint8_t>& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// Zeroes a buffer that held tokens before it is released; the volatile
// stores keep the compiler from dropping them as dead.
template <class Buffer>
void wipe(Buffer& buffer) {
    volatile auto* p = buffer.data();
    for (std::size_t i = 0; i < buffer.size(); ++i) p[i] = 0;
}

// A file long enough to be opened with a key (see open_store): a key made
// now could orphan the one it was sealed under.
bool sealed_store_exists(const StoreFile& file) {
    auto place = file.place();
    if (!place) return false;
    const auto at = place->base.info(place->rel);
    return at && *at && (*at)->kind == core::EntryKind::Other && (*at)->size > kStoreNonceSize;
}

constexpr std::string_view kDecryptFailedText = "AES-256-GCM decryption failed";

StoreRead with_state(StoreState state) {
    StoreRead r;
    r.state = state;
    return r;
}

StoreRead read_plaintext(std::string_view plain) {
    StoreRead r;
    if (auto accounts = parse_accounts(plain)) {
        r.accounts = std::move(*accounts);
        r.state = StoreState::Loaded;
        return r;
    }
    // Earlier versions kept one account as a bare session document.
    if (auto session = parse_session(plain)) {
        r.accounts.active = session->user.user_id;
        r.accounts.sessions.push_back(StoredSession{std::move(*session), false});
        r.state = StoreState::LoadedSession;
        return r;
    }
    return with_state(StoreState::NotADocument);
}

StoreRead open_store(const std::string& data, platform::CredentialStore& keys) {
    if (data.size() <= kStoreNonceSize) return with_state(StoreState::TooShort);
    auto key = session_key(keys, KeyUse::ReadOnly);
    if (!key) return with_state(key.error() == KeyFault::NotCreated ? StoreState::NoKey : StoreState::KeyUnusable);
    if (data.size() < kStoreOverhead) return with_state(StoreState::TooShort);

    auto all = bytes_of(data);
    core::GcmNonce nonce{};
    core::GcmTag tag{};
    std::copy_n(all.begin(), kStoreNonceSize, nonce.begin());
    std::copy_n(all.end() - kStoreTagSize, kStoreTagSize, tag.begin());
    auto cipher = all.subspan(kStoreNonceSize, all.size() - kStoreOverhead);
    auto plain = core::aes256gcm_open(*key, nonce, cipher, tag);
    if (!plain) {
        return with_state(plain.error() == core::GcmOpenError::Authentication ? StoreState::Undecryptable
                                                                              : StoreState::CipherFailure);
    }
    StoreRead r = read_plaintext(text_of(*plain));
    wipe(*plain);
    return r;
}

}  // namespace

std::string StoreRead::keep_reason() const {
    switch (state) {
        case StoreState::Unreadable: return read_error ? read_error->text() : std::string(kKeyUnavailableText);
        case StoreState::CipherFailure: return fmt::format(fmt::runtime(kCipherErrorFormat), kDecryptFailedText);
        default: return std::string(kKeyUnavailableText);
    }
}

fs::path session_store_path(const fs::path& data_dir) { return data_dir / "config" / "session.bin"; }

StoreFile::StoreFile(const core::Root* data, fs::path file) : data_(data), file_(std::move(file)) {
    // The data folder holds `config/session.bin`.
    if (data_ == nullptr) own_.emplace(core::Root::open_created(file_.parent_path().parent_path()));
}

StoreFile::StoreFile(const fs::path& file) : StoreFile(nullptr, file) {}

std::expected<StorePlace, core::OsError> StoreFile::place() const {
    // Below the data folder no link is followed.
    const fs::path folder = file_.parent_path();
    auto rel = core::checked_relative_path((folder.filename() / file_.filename()).string());
    if (!rel) return std::unexpected(core::OsError::from_message(core::error_text(rel.error())));
    if (data_ != nullptr) return StorePlace{*data_, std::move(*rel)};
    if (!*own_) return std::unexpected((*own_).error());
    return StorePlace{**own_, std::move(*rel)};
}

std::recursive_mutex& session_store_lock() {
    static std::recursive_mutex lock;
    return lock;
}

// The most bytes of `session.bin` that are read: a full store of accounts has a few KiB.
constexpr std::uint64_t kStoreLimit = 1024 * 1024;

StoreRead read_store(const StoreFile& file, platform::CredentialStore& keys) {
    std::scoped_lock lock(session_store_lock());
    auto place = file.place();
    auto data = place ? core::read_document(place->base, place->rel, kStoreLimit)
                      : std::expected<std::string, core::OsError>(std::unexpected(place.error()));
    if (!data && data.error().code() == ELOOP && place) {
        // A link at `session.bin` itself is no store of ours: none is read
        // through it, and the next save replaces the link.
        const auto at = place->base.info(place->rel);
        if (at && *at && (*at)->kind == core::EntryKind::Link) return with_state(StoreState::Missing);
    }
    if (!data && data.error().code() != ENOENT && data.error().code() != ENOTDIR)
        data = std::unexpected(core::at_path(file.path(), data.error()));
    if (!data) {
        // A `config` that is a regular file holds no store either; writing
        // one then fails at the folder creation with that error's text.
        if (data.error().code() == ENOENT || data.error().code() == ENOTDIR) return with_state(StoreState::Missing);
        StoreRead r = with_state(StoreState::Unreadable);
        r.read_error = data.error();
        return r;
    }
    return open_store(*data, keys);
}

Accounts load_accounts(const StoreFile& file, platform::CredentialStore& keys) {
    return read_store(file, keys).accounts;
}

std::expected<void, core::CoreError> save_accounts(const StoreFile& file, platform::CredentialStore& keys,
                                                   const Accounts& accounts) {
    std::scoped_lock lock(session_store_lock());
    auto key = session_key(keys, KeyUse::CreateIfMissing,
                           sealed_store_exists(file) ? SealedStore::Present : SealedStore::Absent);
    if (!key) return core::failure(std::string(kKeyUnavailableText));

    core::GcmNonce nonce{};
    if (auto drawn = core::random_bytes(nonce); !drawn) {
        return core::failure(fmt::format(fmt::runtime(kCipherErrorFormat), core::error_text(drawn.error())));
    }
    std::string plain = write_accounts(accounts);
    // A profile nested close to the reader's depth limit on its own goes past
    // it inside the store; sealing that would lose every account at the next
    // load, and the save after it would overwrite them.
    if (auto reread = parse_accounts(plain); !reread) {
        wipe(plain);
        return core::failure(fmt::format(fmt::runtime(kUnreadableStoreFormat), reread.error().text()));
    }
    auto sealed = core::aes256gcm_seal(*key, nonce, bytes_of(plain));
    wipe(plain);
    if (!sealed) return core::failure(fmt::format(fmt::runtime(kCipherErrorFormat), core::error_text(sealed.error())));

    std::string out;
    out.reserve(kStoreOverhead + sealed->ciphertext.size());
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    out.append(text_of(sealed->ciphertext));
    out.append(reinterpret_cast<const char*>(sealed->tag.data()), sealed->tag.size());

    // The store's folder is made and written below the data folder as the
    // root: a link standing at `config` is never written through, and one
    // at `session.bin` is replaced as the link itself.
    auto place = file.place();
    if (!place) return core::failure(core::at_path(file.path(), place.error()).text());
    if (const auto made_folder = core::parent_of(place->rel)) {
        if (auto made = place->base.make_dirs(*made_folder); !made)
            return core::failure(core::at_path(place->base.at(*made_folder), made.error()).text());
    }
    if (auto written = place->base.write_atomic(place->rel, out, 0600); !written)
        return core::failure(core::at_path(file.path(), written.error()).text());
    return {};
}

}  // namespace orvalis::app
