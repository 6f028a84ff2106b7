#pragma once

// The Hytale game's saved-server list (`ServerList.json` in its user data
// folder). A launch makes sure the profile's servers are listed there without
// disturbing anything the game or the player stored: a server already listed
// (same address, ignoring surrounding white space and ASCII case) is left
// alone, every other member stays, and nothing is written when nothing was
// added.

#include "fsutil/root.hpp"
#include "index/model.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvalis::core {

inline constexpr std::string_view kServerListFile = "ServerList.json";

// The address with Unicode white space trimmed at both ends and A-Z turned
// into a-z; two entries with equal keys are the same server.
std::string server_address_key(std::string_view address);

// The entry identifier derived from an address key: the first 16 bytes of
// its SHA-256 with the version (4) and variant (10xx) bits set, written
// 8-4-4-4-12 in lowercase hexadecimal.
std::string server_entry_id(std::string_view address_key);

// "YYYY-MM-DDTHH:MM:SS.0000000+00:00" in UTC, whole seconds rounded down; a
// moment before 1970 counts as 1970-01-01T00:00:00.
std::string server_list_date(std::chrono::system_clock::time_point now);

// The new document text, or none when no entry was added. `existing` is the
// file's text (none when there is no file). A text that cannot be used (not
// UTF-8 or JSON, a root that is not an object, a "SavedServers" member that
// is not an array) also gives none: a player's list is never replaced by one
// the launcher made up.
std::optional<std::string> merge_server_list(std::optional<std::string_view> existing,
                                             std::span<const ServerEntry> servers, std::string_view date_saved);

// Merges the servers into `ServerList.json` of the user folder, opened as a
// root, writing through a temporary sibling and a rename; a link at the file
// is never read or written through. Reports nothing: a file that cannot be
// read (other than a missing one) is left as it is, and a failed write keeps
// the previous list.
void update_server_list(const Root& user, std::span<const ServerEntry> servers,
                        std::chrono::system_clock::time_point now);

}  // namespace orvalis::core
