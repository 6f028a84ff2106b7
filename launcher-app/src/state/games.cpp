#include "state/games.hpp"

#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace orvalis::app {

std::expected<void, std::string> kill_game(AppState& state, std::string_view client_id) {
    std::optional<platform::ChildProcess> game;
    std::expected<void, std::string> killed;
    {
        std::scoped_lock lock(state.running_games.mutex);
        auto it = state.running_games.entries.find(client_id);
        if (it == state.running_games.entries.end()) return {};
        game.emplace(std::move(it->second));
        state.running_games.entries.erase(it);
        killed = game->kill();
    }
    // A process that could not be killed is only let go (its descriptors
    // closed). A killed one may take a moment to die (a large JVM frees its
    // memory): it is waited for and reaped off the window thread.
    if (!killed) return killed;
    auto dying = std::make_shared<platform::ChildProcess>(std::move(*game));
    try {
        std::thread([dying] { dying->wait(); }).detach();
    } catch (const std::system_error&) {
        dying->wait();
    }
    return killed;
}

}  // namespace orvalis::app
