#include "auth/deep_link.hpp"

#include "auth/session.hpp"
#include "crypto/random.hpp"
#include "json/reader.hpp"
#include "session/accounts.hpp"
#include "session/store.hpp"
#include "state/running_list.hpp"
#include "text/ascii.hpp"
#include "url/url.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace orvalis::app {
namespace {

constexpr std::string_view kCallbackPath = "auth/callback";
constexpr std::string_view kCodeKey = "code";
constexpr std::string_view kSchemeSeparator = "://";
constexpr std::string_view kLinkDropped =
    "deep link: a sign-in link arrived while no browser sign-in of this launcher is open; dropped";
constexpr std::string_view kNoThread = "no thread for the sign-in";
constexpr std::string_view kSwitchQuestion = "Ссылка входа из браузера сменит аккаунт на «{}». Войти как {}?";
constexpr std::string_view kSwitchDuringGameQuestion =
    "Идёт игра. Ссылка входа из браузера сменит аккаунт на «{}». Войти как {}?";
constexpr std::string_view kLinkDeclined =
    "deep link: the player did not confirm the account the link signs in; dropped";

// The count of sign-in threads that have not ended, for the bounded waits of
// orvalis-cmd and tests.
struct LiveThreads {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
};

// Never destroyed: a detached thread may still end while the program exits.
LiveThreads& live() {
    static auto* threads = new LiveThreads;
    return *threads;
}

void thread_started() {
    std::scoped_lock lock(live().mutex);
    ++live().count;
}

void thread_ended() {
    // Notified under the lock: a waiter may return and end the program at once.
    std::scoped_lock lock(live().mutex);
    --live().count;
    live().ended.notify_all();
}

// The first non-empty `code` value of the query, unchanged.
std::optional<std::string_view> code_in_query(std::string_view query) {
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
            if (piece.substr(0, eq) == kCodeKey && eq + 1 < piece.size()) return piece.substr(eq + 1);
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

std::optional<std::string_view> code_in_text(std::string_view text) {
    const std::size_t sep = text.find(kSchemeSeparator);
    if (sep == std::string_view::npos) return std::nullopt;
    if (!core::ascii_iequals(text.substr(0, sep), kDeepLinkScheme)) return std::nullopt;
    const std::string_view rest = text.substr(sep + kSchemeSeparator.size());
    const std::size_t question = rest.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view path = rest.substr(0, question);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty() || !path.ends_with(kCallbackPath)) return std::nullopt;
    return code_in_query(rest.substr(question + 1));
}

bool is_confirmed(const json::Value& payload) {
    return payload.is_object() && payload.string_at("status") == kConfirmed;
}

// A link's code is not tied to the player's request, so the account it
// signs in is taken without a question only when it changes nothing the
// player has not asked for: no account signed in and no game running, or
// the account that is already active.
bool admit_link_user(AppState& state, Shell& shell, const SessionUser& user) {
    const Accounts accounts = load_accounts(state_store(state), *state.credentials);
    const StoredSession* active = active_account(accounts);
    if (active != nullptr && active->session.user.user_id == user.user_id) return true;
    const bool game = !list_running_games(state).empty();
    if (active == nullptr && !game) return true;
    const std::string_view question = game ? kSwitchDuringGameQuestion : kSwitchQuestion;
    if (shell.ask_player(fmt::format(fmt::runtime(question), user.username, user.username))) return true;
    fmt::print(stderr, "{}\n", kLinkDeclined);
    std::fflush(stderr);
    return false;
}

}  // namespace

json::Value auth_error_payload(std::string_view detail) {
    return json::Map{{"detail", json::Value(std::string(detail))}, {"status", "error"}};
}

json::Value auth_already_payload() { return json::Map{{"status", "already"}}; }

std::optional<std::vector<std::string>> deep_link_urls(std::string_view payload) {
    auto parsed = json::parse(payload);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<std::string> urls;
    urls.reserve(parsed->as_array().size());
    for (const json::Value& element : parsed->as_array()) {
        if (!element.is_string()) return std::nullopt;
        auto url = core::parse_url(element.as_string());
        if (!url) return std::nullopt;
        urls.push_back(url->href());
    }
    return urls;
}

std::optional<std::string> deep_link_code(std::span<const std::string> texts) {
    for (const std::string& text : texts) {
        // A command-line argument is judged in the form the deep-link event
        // carries it, so both arrivals of one link give the same code.
        std::optional<std::string> serialised;
        if (auto url = core::parse_url(text)) serialised = url->href();
        if (auto code = code_in_text(serialised ? *serialised : text)) return std::string(*code);
    }
    return std::nullopt;
}

void deep_link_listener(const std::shared_ptr<AppState>& state, Shell& shell, std::string_view payload) {
    if (auto urls = deep_link_urls(payload)) handle_deep_links(state, shell, *urls);
}

void handle_deep_links(const std::shared_ptr<AppState>& state, Shell& shell, std::span<const std::string> texts) {
    auto code = deep_link_code(texts);
    if (!code) return;
    auto claim = state->sign_in_gate.claim(*code, state->monotonic_now());
    if (!claim) {
        // The code itself stays out of the log: it signs someone in.
        fmt::print(stderr, "{}\n", kLinkDropped);
        std::fflush(stderr);
        return;
    }
    if (auto main = shell.window(kMainWindow)) {
        (void)main->focus();
        (void)main->unminimize();
    }
    thread_started();
    try {
        std::thread([state = state, &shell, code = *code, claim = *claim]() mutable {
            if (claim.first) {
                complete_deep_link_login(state, shell, code, *claim.redemption);
            } else {
                report_later_arrival(*state, *claim.redemption);
            }
            claim.redemption.reset();
            state.reset();  // a waiter that learns of the end holds the last reference
            // A waiter may end the process as soon as it learns of the end:
            // OpenSSL's state of this thread is freed now, not by its exit handler.
            core::release_crypto_thread_state();
            thread_ended();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the link is dropped, and whoever waits for its outcome learns that.
        if (claim->first) claim->redemption->finish(auth_error_payload(kNoThread));
        thread_ended();
    }
}

void complete_deep_link_login(const std::shared_ptr<AppState>& state, Shell& shell, std::string_view code,
                              SignInGate::Redemption& redemption) {
    LoginResult redeemed =
        login_with_code(*state, code, [&](const SessionUser& user) { return admit_link_user(*state, shell, user); });
    json::Value payload = redeemed ? std::move(*redeemed) : auth_error_payload(core::error_text(redeemed.error()));
    const bool confirmed = is_confirmed(payload);
    json::Value reported = !confirmed && valid_session(*state) ? auth_already_payload() : payload;
    state->events->emit(kAuthEvent, reported);
    // After the emission: the later arrivals report after this one.
    redemption.finish(std::move(payload));
}

void report_later_arrival(AppState& state, SignInGate::Redemption& redemption) {
    json::Value payload = redemption.outcome();
    if (is_confirmed(payload) || valid_session(state)) payload = auth_already_payload();
    state.events->emit(kAuthEvent, payload);
}

bool wait_for_sign_in_threads(std::chrono::milliseconds limit) {
    std::unique_lock lock(live().mutex);
    return live().ended.wait_for(lock, limit, [] { return live().count == 0; });
}

}  // namespace orvalis::app
