/*
 * Gives Shell its fallback answers and implements the shell without windows. There an exit request
 * only stores a code for a loop to poll, while exit_now and both restarts end the process on the
 * spot.
 */
#include "host/shell.hpp"

#include "version/version.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvalis::app {

WindowResult Shell::create_window(std::string_view label) {
    return core::failure("window `" + std::string(label) + "` cannot be created: this run has no windows");
}

std::shared_ptr<Window> HeadlessShell::window(std::string_view) { return nullptr; }

bool HeadlessShell::request_exit(int code) {
    int none = kNoExit;
    // The exchange succeeds only while kNoExit is still stored, so the first request wins and
    // later ones change nothing. The mask keeps a code clear of that -1 marker: 256 becomes 0 and
    // -1 becomes 255.
    exit_code_.compare_exchange_strong(none, code & 0xff);
    return true;
}

void HeadlessShell::exit_now(int code) {
    // Tasks may still run on other threads: no static destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
}

bool Shell::ask_player(std::string_view) { return false; }

void Shell::restart_from(const std::optional<std::filesystem::path>&) { restart(); }

void HeadlessShell::restart() { exit_now(0); }

void HeadlessShell::restart_from(const std::optional<std::filesystem::path>&) { exit_now(0); }

std::string HeadlessShell::version() const { return std::string(core::kLauncherVersion); }

std::optional<int> HeadlessShell::requested_exit() const {
    int code = exit_code_.load();
    if (code == kNoExit) return std::nullopt;
    return code;
}

}  // namespace orvalis::app
