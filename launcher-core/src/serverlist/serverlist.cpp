/*
 * Adds the servers a profile names to the player's saved-server document. update_server_list reads
 * the file, passes its text and a formatted date to merge_server_list, and writes only if a new
 * text comes back. The merge collects the keys of the listed addresses, then appends an entry for
 * a server whose key is not among them. The same key feeds the entry's identifier, so spellings
 * that differ in case or outer white space give one id.
 */
#include "serverlist/serverlist.hpp"

#include "crypto/hash.hpp"
#include "fsutil/document.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <set>

namespace orvalis::core {

// The most bytes of the player's server list that are read.
constexpr std::uint64_t kServerListLimit = 4ULL * 1024 * 1024;
namespace {

constexpr std::string_view kSavedServers = "SavedServers";

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Counts in years that begin on 1 March, so a leap day falls at a year's end. Day 0 becomes
// 719468: era 4, day 135080 of the era, year 369, day 306, month index 10, which gives 1970-01-01.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    // Division truncates toward zero, so a negative count is shifted first to get the floor: -1
    // gives era -1, keeping doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March on repeat a 153-day pattern every five months; mp is 0 for March and 11
    // for February.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// The address keeps the spelling it is given; only the id is derived from the folded key.
json::Value new_entry(std::string_view address, std::string_view key, std::string_view date, std::string_view name) {
    json::Map entry;
    entry.set("Address", address);
    entry.set("DateSaved", date);
    entry.set("Id", server_entry_id(key));
    entry.set("Name", name);
    return entry;
}

}  // namespace

std::string server_address_key(std::string_view address) { return ascii_lower(trim_unicode_space(address)); }

std::string server_entry_id(std::string_view address_key) {
    std::string digest = sha256_hex(address_key);  // 64 lowercase hex digits
    // 32 hex digits are 16 bytes, so index 12 is the high nibble of byte 6 and index 16 that of
    // byte 8.
    std::string hex = digest.substr(0, 32);
    auto set_nibble = [&](std::size_t index, unsigned value) { hex[index] = hex_digit(value); };
    auto nibble = [&](std::size_t index) {
        char c = hex[index];
        return static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    };
    // Byte 6: high nibble becomes 4. Byte 8: the two top bits become 10.
    set_nibble(12, 0x4);
    // Keeps the low two bits and forces the top ones: f (15) becomes 3 | 8 = 11, written b.
    set_nibble(16, (nibble(16) & 0x3) | 0x8);
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                       hex.substr(20, 12));
}

std::string server_list_date(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Truncation is the floor for every moment after 1970; earlier ones count as 0.
    std::int64_t secs = duration_cast<seconds>(now.time_since_epoch()).count();
    if (secs < 0) secs = 0;
    const std::int64_t days = secs / 86400;
    // The second within the day: 90061 seconds give day 1 and 3661, printed as
    // 1970-01-02T01:01:01.
    const std::int64_t in_day = secs % 86400;
    CivilDate d = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.0000000+00:00", d.year, d.month, d.day, in_day / 3600,
                       (in_day / 60) % 60, in_day % 60);
}

std::optional<std::string> merge_server_list(std::optional<std::string_view> existing,
                                             std::span<const ServerEntry> servers, std::string_view date_saved) {
    // Without an existing text this stays empty, and the result is a new document holding just the
    // added servers.
    json::Map doc;
    if (existing) {
        auto parsed = json::parse(*existing);
        if (!parsed || !parsed->is_object()) return std::nullopt;
        doc = std::move(parsed->as_map());
    }
    json::Array list;
    if (json::Value* saved = doc.find(kSavedServers)) {
        if (!saved->is_array()) return std::nullopt;
        // The array is moved out of the document, which must get it back through set before it is
        // written.
        list = std::move(saved->as_array());
    }

    std::set<std::string, std::less<>> known;
    for (const json::Value& element : list) {
        // An element of another shape gives no key but stays in the list, so it is written back.
        if (!element.is_object()) continue;
        const json::Value* address = element.as_object().find("Address");
        if (address != nullptr && address->is_string()) known.insert(server_address_key(address->as_string()));
    }

    bool added = false;
    for (const ServerEntry& server : servers) {
        std::string_view address = trim_unicode_space(server.address);
        if (address.empty()) continue;
        std::string key = server_address_key(address);
        if (known.contains(key)) continue;
        list.push_back(new_entry(address, key, date_saved, server.name));
        added = true;
    }
    // No text means no write, so a file that already lists the servers keeps its exact bytes.
    if (!added) return std::nullopt;
    doc.set(std::string(kSavedServers), std::move(list));
    return json::write_pretty(doc);
}

void update_server_list(const Root& user, std::span<const ServerEntry> servers,
                        std::chrono::system_clock::time_point now) {
    static const RelPath kFile = fixed_path(kServerListFile);
    std::optional<std::string> text;
    // A missing file leaves text empty, which the merge takes as a fresh start.
    if (auto read = read_document(user, kFile, kServerListLimit)) {
        text = std::move(*read);
    } else if (read.error().code() != ENOENT) {
        return;  // unreadable: the player's list stays as it is
    }
    auto merged = merge_server_list(text, servers, server_list_date(now));
    if (!merged) return;
    (void)user.write_atomic(kFile, *merged);
}

}  // namespace orvalis::core
