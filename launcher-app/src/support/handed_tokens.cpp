#include "support/handed_tokens.hpp"

#include "crypto/hash.hpp"
#include "fsutil/document.hpp"
#include "fsutil/root.hpp"
#include "session/key.hpp"
#include "session/store.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

namespace orvalis::app {
namespace {

constexpr std::string_view kDigestKeyLabel = "orvalis: tokens handed to games";
// 512 lines of at most 90 bytes.
constexpr std::uint64_t kHandedTokensLimit = 64 * 1024;

// Keyed by the session store's key, read only (never made here): a launch
// has a session, so the key is there; a sign-out keeps it.
std::optional<TokenDigests> keyed_digests(const AppState& state) {
    std::scoped_lock lock(session_store_lock());
    auto key = session_key(*state.credentials, KeyUse::ReadOnly);
    if (!key) return std::nullopt;
    return TokenDigests(core::hmac_sha256(*key, kDigestKeyLabel));
}

std::vector<std::string> read_lines(const core::Root& root) {
    std::vector<std::string> lines;
    auto text = core::read_document(root, core::fixed_path(kHandedTokensPath), kHandedTokensLimit);
    if (!text) return lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t eol = std::min(rest.find('\n'), rest.size());
        if (eol > 0) lines.emplace_back(rest.substr(0, eol));
        rest.remove_prefix(std::min(eol + 1, rest.size()));
    }
    return lines;
}

}  // namespace

void remember_handed_tokens(const AppState& state, std::span<const std::string> tokens) {
    auto digests = keyed_digests(state);
    if (!digests) return;
    // One writer at a time in this process, and across runs of the launcher
    // a lock on `config/handed-tokens.lock` around the read and the write, so
    // no run drops an entry another added meanwhile. The folder is written
    // below the data folder as the root, never through a link.
    static std::mutex writing;
    std::scoped_lock lock(writing);
    auto data = state.data();
    if (!data) return;
    const core::Root* root = *data;
    const core::RelPath rel = core::fixed_path(kHandedTokensPath);
    if (auto made = root->make_dirs(*core::parent_of(rel)); !made) return;
    auto lock_file = root->open_file(core::fixed_path(kHandedTokensLockPath), O_RDWR | O_CREAT, 0600);
    if (!lock_file) return;
    while (::flock(lock_file->get(), LOCK_EX) != 0)
        if (errno != EINTR) return;
    std::vector<std::string> lines = read_lines(*root);
    bool added = false;
    for (const std::string& token : tokens) {
        if (token.empty()) continue;
        std::string entry = digests->entry(token);
        if (std::find(lines.begin(), lines.end(), entry) != lines.end()) continue;
        lines.push_back(std::move(entry));
        added = true;
    }
    if (!added) return;
    if (lines.size() > kHandedTokensKept) lines.erase(lines.begin(), lines.end() - kHandedTokensKept);
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    (void)root->write_atomic(rel, text, 0600);
}

TokenDigests handed_token_digests(const AppState& state) {
    auto digests = keyed_digests(state);
    if (!digests) return {};
    auto data = state.data();
    if (!data) return {};
    for (const auto& line : read_lines(**data)) digests->add_entry(line);
    return std::move(*digests);
}

}  // namespace orvalis::app
