/*
 * Lists the clients that count as running, each with its game's start time where /proc yields one.
 * Ids and pids are copied under the running-games lock; sorting and the file reads happen after it
 * is released, so slow reads hold up no launch or kill.
 */
#include "game/running_list.hpp"

#include "game/games.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace orvalis::app {
namespace {

// Reads to the end of the stream without asking for a size, since files in /proc report 0.
std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

std::optional<std::uint64_t> boot_time_s() {
    auto stat = read_small_file("/proc/stat");
    if (!stat) return std::nullopt;
    // The leading newline ties the key to the start of a line.
    constexpr std::string_view kKey = "\nbtime ";
    const std::size_t at = stat->find(kKey);
    if (at == std::string::npos) return std::nullopt;
    std::uint64_t seconds = 0;
    const char* first = stat->data() + at + kKey.size();
    auto [end, ec] = std::from_chars(first, stat->data() + stat->size(), seconds);
    if (ec != std::errc() || end == first) return std::nullopt;
    return seconds;
}

}  // namespace

std::optional<std::uint64_t> process_start_ms(int pid) {
    // list_running_games passes -1 for a slot without a process, which so gets no start time.
    if (pid <= 0) return std::nullopt;
    auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // The command name in parentheses may hold spaces and ")": the fields
    // are counted from the last ")", after which the state is field 3.
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    constexpr int kStartField = 22;
    // Each round drops one field: 19 rounds remove fields 3 to 21 and leave field 22 in front. The
    // std::min calls turn npos into the remaining length, so a short file ends as an empty view
    // and fails the number check below.
    for (int field = 3; field < kStartField; ++field) {
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        rest.remove_prefix(std::min(rest.find(' '), rest.size()));
    }
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    std::uint64_t ticks = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    const long hz = sysconf(_SC_CLK_TCK);
    const auto boot = boot_time_s();
    if (hz <= 0 || !boot) return std::nullopt;
    // Multiplied before dividing to keep the part below a second: at 100 ticks a second, 12345
    // ticks give 123450 ms, where dividing first would give 123000.
    return *boot * 1000 + ticks * 1000 / static_cast<std::uint64_t>(hz);
}

std::vector<RunningGame> list_running_games(const AppState& state) {
    std::vector<std::pair<std::string, int>> found;
    {
        std::scoped_lock lock(state.running_games.mutex);
        for (const auto& [id, game] : state.running_games.entries) {
            if (!game) {
                // A null record is a slot held by a launch; it is listed too, as reserve_game_slot
                // also counts it as running.
                found.emplace_back(id, -1);
            } else if (game->process.poll() == platform::ChildProcess::Status::Running) {
                found.emplace_back(id, game->process.pid());
            }
        }
    }
    std::ranges::sort(found);
    std::vector<RunningGame> list;
    list.reserve(found.size());
    for (auto& [id, pid] : found) list.push_back(RunningGame{std::move(id), process_start_ms(pid)});
    return list;
}

}  // namespace orvalis::app
