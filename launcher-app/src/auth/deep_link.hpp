#pragma once

// Sign-in through a link of the launcher's own scheme: the browser's sign-in
// page hands over "orvalis://…auth/callback?code=…", the shell delivers it
// (as its deep-link event, or with the arguments of a second start), and a
// detached thread of its own redeems the code and reports the outcome as
// launcher://auth.
//
// Only texts whose scheme (before "://") is "orvalis", in any letter case,
// are looked at: a link of any other scheme starts nothing.

#include "auth/login.hpp"
#include "host/shell.hpp"
#include "json/value.hpp"
#include "state/app_state.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

inline constexpr std::string_view kDeepLinkScheme = "orvalis";
// The shell's event that carries links, a JSON array of URL texts.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The payloads of launcher://auth (keys in byte order):
//   the redemption's reply as it stands ({"status":"confirmed","user":…}, or the status the server gave);
//   {"detail":TEXT,"status":"error"} when the redemption failed with TEXT;
//   {"status":"already"} when it did not confirm but a usable session exists.
json::Value auth_error_payload(std::string_view detail);
json::Value auth_already_payload();

// The URLs of a deep-link event's payload, each written back in its
// serialised form; none when the payload is not a JSON array of strings that
// are all valid absolute URLs (nothing but white space may follow it).
std::optional<std::vector<std::string>> deep_link_urls(std::string_view payload);

// The sign-in code of the first text that carries one ("…auth/callback?…code=X…"
// with the scheme above), taken from the text's serialised URL form (a text
// that is no URL as it stands), so that a command-line argument and the
// deep-link event give the same code; none when no text does.
std::optional<std::string> deep_link_code(std::span<const std::string> texts);

// The handler of the shell's deep-link event: a valid payload's URLs go to
// handle_deep_links, anything else is dropped without a report.
void deep_link_listener(const std::shared_ptr<AppState>& state, Shell& shell, std::string_view payload);

// For the first text that yields a code: a code that this process neither
// waits for (no browser sign-in open, state.sign_in_gate) nor has seen is
// logged and dropped. Otherwise asks the window "main" (when open) to take
// the focus and to leave the minimised state, then starts one detached
// thread and returns at once: for a new code the sign-in, for a code seen
// before a wait for that sign-in's outcome. Never waits for the network,
// never fails.
void handle_deep_links(const std::shared_ptr<AppState>& state, Shell& shell, std::span<const std::string> texts);

// The body of the sign-in thread: redeems `code`, hands the outcome to the
// code's later arrivals, and emits launcher://auth exactly once through the
// state's event sink. A link that would put another account in place of the
// active one, or change the account while a game runs, is stored only after
// the player's yes to a question naming the account (shell.ask_player);
// without it nothing is stored and the outcome is {"status":"declined"}
// (reported as "already" while a usable session exists).
void complete_deep_link_login(const std::shared_ptr<AppState>& state, Shell& shell, std::string_view code,
                              SignInGate::Redemption& redemption);
// A later arrival of a code: waits for its redemption and emits
// launcher://auth once: "already" after a confirmed one, else the same rule
// as the first arrival's.
void report_later_arrival(AppState& state, SignInGate::Redemption& redemption);

// Waits until no sign-in thread started by handle_deep_links runs, at most
// `limit`; false when some still run then.
// Nothing in the launcher waits for them; orvalis-cmd and tests do.
bool wait_for_sign_in_threads(std::chrono::milliseconds limit);

}  // namespace orvalis::app
