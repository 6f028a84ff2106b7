#pragma once

// The session store file `config/session.bin`: the accounts as compact JSON,
// sealed with AES-256-GCM under the key from the credential store.
//
//     bytes 0..11      nonce, fresh from the secure random source at every save
//     bytes 12..n-17   ciphertext, as long as the plaintext
//     bytes n-16..n-1  GCM tag (no associated data)
//
// No header, magic or length: n = 28 + plaintext length.

#include "crypto/aead.hpp"
#include "errors/errors.hpp"
#include "errors/os_error.hpp"
#include "fsutil/root.hpp"
#include "platform/credential_store.hpp"
#include "session/records.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis::app {

namespace fs = std::filesystem;

inline constexpr std::string_view kKeyUnavailableText = "не удалось получить ключ шифрования из keychain";
// The placeholder is the cipher's own error text.
inline constexpr std::string_view kCipherErrorFormat = "шифрование: {}";
// A store that would not read back is never written: the accounts already on
// disk stay as they are. The placeholder is the reader's fault text.
inline constexpr std::string_view kUnreadableStoreFormat = "аккаунты не сохранены: запись не читается обратно: {}";

inline constexpr std::size_t kStoreNonceSize = core::kGcmNonceSize;
inline constexpr std::size_t kStoreTagSize = core::kGcmTagSize;
inline constexpr std::size_t kStoreOverhead = kStoreNonceSize + kStoreTagSize;

// data_dir/config/session.bin
fs::path session_store_path(const fs::path& data_dir);

// Where the store is reached: its data folder opened as the root and
// `config/session.bin` below it, where no link is followed.
struct StorePlace {
    const core::Root& base;
    core::RelPath rel;
};

// The store of one data folder: reached through the data folder its owner
// opened once (the state's), its full path naming it in texts.
class StoreFile {
public:
    // The store `file` (a session_store_path) below `data`; with no folder
    // given, the data folder of `file` is opened here (made when missing).
    StoreFile(const core::Root* data, fs::path file);
    // The same with the data folder of `file` opened here: for tools and tests.
    StoreFile(const fs::path& file);  // NOLINT(google-explicit-constructor)
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    const fs::path& path() const { return file_; }
    std::expected<StorePlace, core::OsError> place() const;

private:
    const core::Root* data_ = nullptr;
    std::optional<std::expected<core::Root, core::OsError>> own_;
    fs::path file_;
};

// The store of the data folder a state holds (`state.data()`, `state.data_dir`).
template <class State>
StoreFile state_store(const State& state) {
    return StoreFile(state.data().value_or(nullptr), session_store_path(state.data_dir));
}

// Orders every access to the store file and its key entries in the process.
// Re-entrant, so a caller holding it for its own load-modify-save sequence
// may call the store operations. Never hold it across a network request.
std::recursive_mutex& session_store_lock();

// Why a load gave what it gave.
enum class StoreState {
    Loaded,         // an accounts document
    LoadedSession,  // a single-session document of earlier versions
    Missing,        // no file
    Unreadable,     // the file exists but could not be read
    TooShort,       // 27 bytes or fewer: nothing sealed in it
    NoKey,          // no key under either service (none is created by a load)
    KeyUnusable,    // the credential store failed or holds a text that is no key
    Undecryptable,  // the tag does not verify: damaged, or sealed under another key
    CipherFailure,  // the cipher library itself failed
    NotADocument,   // decrypted, but neither document form
};

struct StoreRead {
    Accounts accounts;  // empty unless state is Loaded or LoadedSession
    StoreState state = StoreState::Missing;
    std::optional<core::OsError> read_error;  // for Unreadable

    // The store may hold accounts that could not be read for a passing reason
    // (the file system, the credential store or the cipher failed); it must
    // not be overwritten or deleted on the strength of this read.
    bool must_keep_file() const {
        return state == StoreState::Unreadable || state == StoreState::KeyUnusable ||
               state == StoreState::CipherFailure;
    }
    // Why the file must be kept, as the save that was refused reports it.
    std::string keep_reason() const;
};

// Reads the store under the lock; never writes, renames or deletes the file
// and never creates a key (it may move the legacy key).
StoreRead read_store(const StoreFile& file, platform::CredentialStore& keys);

// The accounts of the store; the empty `Accounts` when anything fails.
Accounts load_accounts(const StoreFile& file, platform::CredentialStore& keys);

// Seals `accounts` under the key (created on first use) and replaces the file
// through `session.bin.tmp` and a rename, mode 0600. Errors: the key text,
// the cipher text, or the OS text of the folder creation, write or rename;
// the previous file is intact after any of them.
std::expected<void, core::CoreError> save_accounts(const StoreFile& file, platform::CredentialStore& keys,
                                                   const Accounts& accounts);

}  // namespace orvalis::app
