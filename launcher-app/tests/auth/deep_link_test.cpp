// Sign-in through links of the launcher's scheme: which delivered texts carry
// a code, which event payloads are accepted, and the sign-in thread against
// the loopback server with its one launcher://auth event.

#include "auth/deep_link.hpp"
#include "auth_fixture.hpp"
#include "support/recording_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace orvalis::app {
namespace {

using platform::FakeCredentialStore;
using Op = FakeCredentialStore::Op;

// The longest wait for the sign-in threads. A wait that gives up fails the test, so a stuck thread
// does not hang the run.
constexpr auto kWait = std::chrono::seconds(60);

// Windows that record what is asked of them; "main.focus" and the like can be told to fail.
class RecordingShell final : public Shell {
public:
    // Being nested, it may use the shell's private members, so the windows of one shell write into
    // one list, in call order, under one mutex.
    class Win final : public Window {
    public:
        Win(RecordingShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
        std::string_view label() const override { return label_; }
        WindowResult center() override { return op("center"); }
        WindowResult show() override { return op("show"); }
        WindowResult focus() override { return op("focus"); }
        WindowResult unminimize() override { return op("unminimize"); }
        WindowResult close() override { return op("close"); }

    private:
        // Records the call before looking up whether it should fail, so a failing call still shows
        // in calls().
        WindowResult op(std::string_view what) {
            std::string call = label_ + "." + std::string(what);
            std::scoped_lock lock(shell_.mutex_);
            shell_.calls_.push_back(call);
            if (shell_.failing_.contains(call)) return core::failure(call + " failed");
            return {};
        }
        // A plain reference: a window handed out must not be used once its shell is gone.
        RecordingShell& shell_;
        std::string label_;
    };

    // Takes no lock, so windows are opened before a link is delivered.
    void open(std::string label) { windows_[label] = std::make_shared<Win>(*this, label); }
    // The player's answer to every question from now on.
    void answer(bool yes) {
        std::scoped_lock lock(mutex_);
        answer_ = yes;
    }
    std::vector<std::string> questions() const {
        std::scoped_lock lock(mutex_);
        return questions_;
    }
    // Answers at once and keeps the question's exact text. Until a test calls answer(true), the
    // player says no.
    bool ask_player(std::string_view question) override {
        std::scoped_lock lock(mutex_);
        questions_.emplace_back(question);
        return answer_;
    }
    // Takes the form "label.operation", such as "main.focus". It is not locked, so failures are
    // set up before a link is delivered.
    void fail(std::string call) { failing_.insert(std::move(call)); }
    std::vector<std::string> calls() const {
        std::scoped_lock lock(mutex_);
        return calls_;
    }
    // Forgets what was recorded but keeps the windows, the planned failures and the player's
    // answer.
    void clear() {
        std::scoped_lock lock(mutex_);
        calls_.clear();
        questions_.clear();
    }

    // A label that was not opened gives null, which is how a missing main window is played.
    std::shared_ptr<Window> window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second;
    }
    bool request_exit(int) override { return true; }
    void exit_now(int) override {}
    void restart() override {}
    std::string_view name() const override { return "recording"; }
    std::string version() const override { return "1"; }

private:
    // Guards the recorded calls, the questions and the answer, which sign-in threads may use while
    // a test reads them. It is mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Win>> windows_;
    std::set<std::string> failing_;
    std::vector<std::string> calls_;
    std::vector<std::string> questions_;
    bool answer_ = false;
};

// Delivered texts and the code they yield (none: nothing happens).
struct CodeCase {
    std::vector<std::string> texts;
    std::optional<std::string> code;
};

class DeliveredTexts : public ::testing::TestWithParam<CodeCase> {};

// Works on the texts alone, without a server or a state. The code comes out as written: "a%2Bb=c"
// keeps its escape and its second "=", and an empty "code=" is passed over for a later one.
TEST_P(DeliveredTexts, YieldTheCodeOfTheFirstSignInCallback) {
    EXPECT_EQ(deep_link_code(GetParam().texts), GetParam().code);
}

// The scheme is matched in any letter case, the path and the parameter name only as written. Extra
// slashes after the path do no harm, and "login" before it is accepted too.
INSTANTIATE_TEST_SUITE_P(
    Table, DeliveredTexts,
    ::testing::Values(CodeCase{{"orvalis://auth/callback?code=abc"}, "abc"},
                      CodeCase{{"orvalis://auth/callback/?code=abc"}, "abc"},
                      CodeCase{{"orvalis://auth/callback//?code=abc"}, "abc"},
                      CodeCase{{"orvalis://auth/callback?state=1&code=&code=xyz"}, "xyz"},
                      CodeCase{{"orvalis://auth/callback?code=a%2Bb=c"}, "a%2Bb=c"},
                      CodeCase{{"orvalis://auth/callback?Code=abc"}, std::nullopt},
                      CodeCase{{"orvalis://Auth/Callback?code=abc"}, std::nullopt},
                      CodeCase{{"orvalis://auth/callback#code=abc"}, std::nullopt},
                      CodeCase{{"orvalis://login/auth/callback?code=1"}, "1"},
                      // Whatever follows the code runs with it, up to the next "&".
                      CodeCase{{"orvalis://auth/callback?code=a+b#frag&x=1"}, "a+b#frag"},
                      CodeCase{{"orvalis://auth/callback?code"}, std::nullopt},
                      CodeCase{{"orvalis:///?code=1"}, std::nullopt}, CodeCase{{"orvalis://?code=1"}, std::nullopt},
                      // Only the launcher's own scheme counts, in any letter case.
                      CodeCase{{"ORVALIS://auth/callback/?code=a%2Bb=c"}, "a%2Bb=c"},
                      CodeCase{{"OrVaLiS://auth/callback?code=q"}, "q"},
                      CodeCase{{"https://h/auth/callback?code=1"}, std::nullopt},
                      CodeCase{{"evil+orvalis://auth/callback?code=1"}, std::nullopt},
                      CodeCase{{"x orvalis://auth/callback?code=1"}, std::nullopt},
                      CodeCase{{"orvalis:/auth/callback?code=1"}, std::nullopt},
                      // A second start: the program path first, skipped.
                      CodeCase{{"/usr/bin/orvalis", "orvalis://auth/callback?code=1"}, "1"},
                      CodeCase{{"/usr/bin/orvalis"}, std::nullopt}, CodeCase{{}, std::nullopt},
                      // The first text that yields a code wins; texts without one are passed over.
                      CodeCase{{"https://h/auth/callback?code=0", "orvalis://auth/callback?code=first",
                                "orvalis://auth/callback?code=second"},
                               "first"}));

// Event payloads and the URLs handed on (none: dropped).
struct PayloadCase {
    std::string payload;
    // An empty list and no value differ: "[]" is a valid payload that holds no link, while no
    // value means the payload was refused.
    std::optional<std::vector<std::string>> urls;
};

class EventPayloads : public ::testing::TestWithParam<PayloadCase> {};

// One bad entry refuses the whole array, even if a good link stands before it.
TEST_P(EventPayloads, AreArraysOfValidUrlsWrittenBackSerialised) {
    EXPECT_EQ(deep_link_urls(GetParam().payload), GetParam().urls) << GetParam().payload;
}

using Urls = std::vector<std::string>;
// Accepted URLs come back normalised: a space turns into %20 and the scheme into lower case. The
// https host is lowered as well, but "Auth" after the launcher's scheme keeps its capital. Port
// 99999 is refused because ports end at 65535.
INSTANTIATE_TEST_SUITE_P(Table, EventPayloads,
                         ::testing::Values(PayloadCase{R"(["orvalis://auth/callback?code=a b"])",
                                                       Urls{"orvalis://auth/callback?code=a%20b"}},
                                           PayloadCase{" [ \"ORVALIS://Auth/callback?code=1\" ,\n\"https://H/x\" ] \n",
                                                       Urls{"orvalis://Auth/callback?code=1", "https://h/x"}},
                                           PayloadCase{"[]", Urls{}}, PayloadCase{"x", std::nullopt},
                                           PayloadCase{"[1]", std::nullopt},
                                           PayloadCase{R"("orvalis://auth/callback?code=1")", std::nullopt},
                                           PayloadCase{R"(["orvalis://auth/callback?code=1"] x)", std::nullopt},
                                           PayloadCase{R"(["orvalis://auth/callback?code=1",])", std::nullopt},
                                           PayloadCase{R"(["orvalis://auth/callback?code=1", "no url"])", std::nullopt},
                                           PayloadCase{R"(["https://h:99999/"])", std::nullopt},
                                           PayloadCase{R"([["orvalis://auth/callback?code=1"]])", std::nullopt},
                                           PayloadCase{"", std::nullopt}));

class DeepLinkSignIn : public test::SignIn {
protected:
    // The base sets up the server and a first state. That state is replaced here, because these
    // tests also need an event sink and a monotonic clock they can move.
    void SetUp() override {
        SignIn::SetUp();
        AppStateInit init;
        init.data_dir = data.path();
        init.base_url = server->base_url();
        init.opener = opener;
        init.credentials = keys;
        init.events = events;
        // Reads mono_s at each call, so a test moves time by changing the number instead of
        // sleeping.
        init.monotonic_clock = [this] {
            return std::chrono::steady_clock::time_point(std::chrono::seconds(mono_s.load()));
        };
        state = std::make_shared<AppState>(std::move(init));
        shell.open("main");
        // The page's browser sign-in, as auth_start leaves it.
        open_browser_sign_in();
    }
    // The deadline lies 600 seconds ahead on the fake clock: opened at second 1000, it ends at
    // 1600.
    void open_browser_sign_in() { state->sign_in_gate.opened(state->monotonic_now() + std::chrono::seconds(600)); }
    std::atomic<long long> mono_s{1000};
    // Threads must have ended before the fixture goes, since the state's clock reads mono_s
    // through it and the shell is one of its members.
    void TearDown() override { EXPECT_TRUE(wait_for_sign_in_threads(kWait)); }

    // Takes the texts as program arguments and waits for the threads, so events and requests can
    // be checked right after it returns.
    void deliver(std::vector<std::string> texts) {
        handle_deep_links(state, shell, texts);
        ASSERT_TRUE(wait_for_sign_in_threads(kWait));
    }
    // The other way in: a JSON payload from the link event, with the same wait.
    void listen(std::string_view payload) {
        deep_link_listener(state, shell, payload);
        ASSERT_TRUE(wait_for_sign_in_threads(kWait));
    }
    std::string link(std::string_view code) { return "orvalis://auth/callback?code=" + std::string(code); }

    std::shared_ptr<testing::RecordingSink> events = std::make_shared<testing::RecordingSink>();
    RecordingShell shell;
};

TEST_F(DeepLinkSignIn, ACodeFromTheSignInPageSignsInOnceAndAgainReportsAlready) {
    const std::string code = login_code("user=alice");
    deliver({"/opt/orvalis/orvalis", link(code)});

    auto logged = server->requests();
    std::vector<std::string> posts;
    for (const auto& r : logged)
        if (r.path == "/api/v1/auth/code") posts.push_back(r.method + " " + r.body);
    // Comparing whole lists checks two things at once: that just one code was posted, and that its
    // body holds this code and nothing else.
    EXPECT_EQ(posts, std::vector<std::string>{R"(POST {"userCode":")" + code + R"("})"});
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_TRUE(events->events()[0].starts_with(R"(launcher://auth {"status":"confirmed","user":{)"))
        << events->events()[0];
    EXPECT_NE(events->events()[0].find(R"("userId":"u-alice")"), std::string::npos);
    EXPECT_EQ(stored().sessions.size(), 1u);
    // The window is brought forward once, and the order of the two calls is part of the check.
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"main.focus", "main.unminimize"}));

    // The code is used up; the device now has a usable session.
    deliver({link(code)});
    // The browser sign-in is spent by now, yet the same code is answered with "already". A
    // different code at this point would be dropped without an event.
    ASSERT_EQ(events->events().size(), 2u);
    EXPECT_EQ(events->events()[1], R"(launcher://auth {"status":"already"})");
}

TEST_F(DeepLinkSignIn, WithoutASessionTheServersStatusOrTheErrorIsReported) {
    // The server does not know this code. That is a regular answer, so its status goes to the page
    // as it is.
    deliver({link("unknown")});
    scenario(test::scenario_with(R"(,"faults":{"/api/v1/auth/code":{"status":503}})"));
    open_browser_sign_in();  // one link per browser sign-in: the player starts again
    deliver({link("c")});
    const auto all = events->events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], R"(launcher://auth {"status":"invalid"})");
    // Events are compared as text, so the order of the keys counts. The address is put in at run
    // time because it belongs to the server started for this test.
    EXPECT_EQ(all[1], R"(launcher://auth {"detail":"auth/code: )" + server->api_base() +
                          R"(/auth/code → HTTP 503 Service Unavailable","status":"error"})");
}

// The server fails, but alice already has a usable session. The page therefore hears "already",
// where the test above, with nobody signed in, gets "error".
TEST_F(DeepLinkSignIn, AFailedRedemptionWhileSignedInReportsAlready) {
    ASSERT_TRUE(sign_in());
    open_browser_sign_in();  // the password sign-in ended the first one
    scenario(test::scenario_with(R"(,"faults":{"/api/v1/auth/code":{"status":500}})"));
    deliver({link("c")});
    EXPECT_EQ(events->events(), std::vector<std::string>{R"(launcher://auth {"status":"already"})"});
}

TEST_F(DeepLinkSignIn, WithoutTheEncryptionKeyTheErrorFormCarriesTheStoreText) {
    // Read and write both fail, so no key can be found or made. The code itself is good; what
    // fails is the key for the store, and that text goes out as the detail.
    keys->fail(Op::Read);
    keys->fail(Op::Write);
    deliver({link(login_code("user=alice"))});
    EXPECT_EQ(events->events(),
              std::vector<std::string>{
                  R"(launcher://auth {"detail":"не удалось получить ключ шифрования из keychain","status":"error"})"});
}

TEST_F(DeepLinkSignIn, WindowFailuresAndAMissingMainWindowDoNotStopTheSignIn) {
    shell.fail("main.focus");
    shell.fail("main.unminimize");
    deliver({link(login_code("user=alice"))});
    // Both calls are listed although the first one failed, so a failed focus does not skip the
    // next step.
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"main.focus", "main.unminimize"}));

    // This shell has no window at all, so the lookup of the main window gives null.
    RecordingShell no_windows;
    open_browser_sign_in();  // the confirmed sign-in above ended the first one
    handle_deep_links(state, no_windows, std::vector<std::string>{link("second")});
    ASSERT_TRUE(wait_for_sign_in_threads(kWait));
    EXPECT_TRUE(no_windows.calls().empty());
    // One event for each delivery: the link was still handled without a window.
    EXPECT_EQ(events->events().size(), 2u);
}

// SetUp has opened the browser sign-in, so it is the missing code, and not a closed gate, that
// stops these texts.
TEST_F(DeepLinkSignIn, TextsWithoutACodeAndBadPayloadsSendNothing) {
    // Four ways to hold no code: a program path, a foreign scheme, a path in the wrong letter case
    // and an empty value.
    deliver({"/opt/orvalis/orvalis", "https://h/auth/callback?code=1", "orvalis://Auth/Callback?code=1",
             "orvalis://auth/callback?code="});
    // The third payload is a proper array whose URL is not the launcher's. The last one holds a
    // good link, but the text after the array spoils the JSON.
    for (std::string_view payload :
         {"x", "[1]", R"(["https://h/auth/callback?code=1"])", "[]", R"(["orvalis://auth/callback?code=1"] trailing)"})
        listen(payload);
    EXPECT_EQ(server->count("/api/v1/auth/code"), 0u);
    EXPECT_TRUE(events->events().empty());
    EXPECT_TRUE(shell.calls().empty()) << "no window is asked for when no code is found";
}

// The listener works on the normalised URL, and the code is not decoded afterwards, so the space
// reaches the server as "%20".
TEST_F(DeepLinkSignIn, TheListenerSendsTheSerialisedCode) {
    listen(R"(["orvalis://auth/callback?code=a b"])");
    auto logged = server->requests();
    ASSERT_EQ(server->count("/api/v1/auth/code"), 1u);
    for (const auto& r : logged)
        if (r.path == "/api/v1/auth/code") EXPECT_EQ(r.body, R"({"userCode":"a%20b"})");
}

TEST_F(DeepLinkSignIn, OneListTwoCodesStartsOneThread) {
    deliver({link("one"), link("two")});
    ASSERT_EQ(server->count("/api/v1/auth/code"), 1u);
    // The first link wins, and the second is not kept for later: one request in all, and it names
    // "one".
    EXPECT_NE(server->requests().back().body.find("one"), std::string::npos);
}

// A link opened while the launcher runs arrives twice, at once (the event
// and the later start's hand-over): the code is sent once, the first arrival
// reports the sign-in and the second "already", every time.
TEST_F(DeepLinkSignIn, BothArrivalsOfOneLinkShareOneRedemption) {
    // The two arrivals run at the same time, so a single round could pass by luck of timing.
    for (int round = 0; round < 5; ++round) {
        // The confirmed sign-in of the round before used up the gate.
        open_browser_sign_in();
        server->clear_log();
        events->clear();
        const std::string code = login_code("user=alice");
        // Does not go through deliver(), which would wait for the first thread to end, so the two
        // arrivals would not overlap.
        handle_deep_links(state, shell, std::vector<std::string>{link(code)});
        handle_deep_links(state, shell, std::vector<std::string>{"/opt/orvalis/orvalis", link(code)});
        ASSERT_TRUE(wait_for_sign_in_threads(kWait));
        EXPECT_EQ(server->count("/api/v1/auth/code"), 1u) << round;
        const auto all = events->events();
        ASSERT_EQ(all.size(), 2u) << round;
        // The order is checked too: however the threads run, the confirmed sign-in is reported
        // before "already".
        EXPECT_TRUE(all[0].starts_with(R"(launcher://auth {"status":"confirmed")")) << all[0];
        EXPECT_EQ(all[1], R"(launcher://auth {"status":"already"})");
    }
}

// Any web page can hand the desktop a link: without a browser sign-in of
// this process open, its code signs nobody in and no account changes.
TEST_F(DeepLinkSignIn, ALinkWithoutAnOpenBrowserSignInIsDropped) {
    // alice is the active account, so a link for bob that got through would show as a changed
    // account.
    ASSERT_TRUE(sign_in("alice", "pw"));
    const auto before = stored();
    // SetUp leaves the gate open, so each row first brings it into a state in which links are
    // refused.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"never opened", [this] { state->sign_in_gate.closed(); }},
        {"lapsed",
         [this] {
             open_browser_sign_in();
             // Moves the clock exactly onto the deadline: opened at second t, the gate ends at t +
             // 600, and that moment already counts as too late.
             mono_s += 600;
         }},
        {"ended by the status poll",
         [this] {
             open_browser_sign_in();
             auto poll = call("auth_poll", json::Map{{"requestId", "unknown"}});  // the server answers expired
             ASSERT_TRUE(poll) << poll.error();
         }},
        {"used by a confirmed link",
         [this] {
             open_browser_sign_in();
             // Signs in alice again, so the active account stays the one remembered before the
             // loop.
             deliver({link(login_code("user=alice"))});
             server->clear_log();
             events->clear();
         }},
    };
    for (const auto& c : cases) {
        c.arrange();
        // Cleared after the arrangement, whose own links and polls must not count against the row.
        server->clear_log();
        events->clear();
        shell.clear();
        // A real code that the server would accept, so nothing but the gate keeps bob out.
        const std::string code = login_code("user=bob");
        deliver({link(code)});
        // The same link comes in through the event too, because both ways have to respect the
        // gate.
        listen(fmt::format(R"(["{}"])", link(code)));
        EXPECT_EQ(server->count("/api/v1/auth/code"), 0u) << c.name;
        EXPECT_TRUE(events->events().empty()) << c.name;
        EXPECT_TRUE(shell.calls().empty()) << c.name;
        EXPECT_EQ(stored().active, before.active) << c.name;
    }
}

// The gate admits only what the player is doing. Each row arranges a moment
// and delivers one link (the code the sign-in page gives for `user`); the
// row says whether the code reaches the server, which account is active
// afterwards, and which question the player was asked (answered `yes`).
TEST_F(DeepLinkSignIn, ALinkIsTakenOnlyForTheSignInThePlayerIsDoing) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        const char* user;  // whose code the link carries
        bool yes;          // the player's answer to a question
        // True even where the player declines: the code is sent first, and the question, which
        // names the account, comes after.
        bool redeemed;     // the code reaches the server
        // The user id of the active account at the end, or "" when nobody is signed in.
        const char* active;
        const char* question;  // "" when none is asked
    };
    // Uses the real command instead of opening the gate by hand, so the rows also cover that
    // auth_start opens it.
    const auto start_browser_sign_in = [this] {
        auto started = call("auth_start");
        ASSERT_TRUE(started) << started.error();
    };
    const auto signed_in_as_alice = [this] { ASSERT_TRUE(sign_in("alice", "pw")); };
    const auto game_runs = [this] {
        std::scoped_lock lock(state->running_games.mutex);
        state->running_games.entries.emplace("c1", nullptr);  // a launch holding its slot counts as running
    };
    const Row rows[] = {
        {"after the player cancelled",
         [&] {
             start_browser_sign_in();
             auto cancelled = call("auth_cancel");
             ASSERT_TRUE(cancelled) << cancelled.error();
         },
         "alice", true, false, "", ""},
        {"after a password sign-in ended it",
         [&] {
             start_browser_sign_in();
             signed_in_as_alice();
         },
         "bob", true, false, "u-alice", ""},
        {"a second link of one browser sign-in",
         [&] {
             // Two starts still admit one link, not two. The code delivered here is of no use to
             // the server, but it takes the only place, so alice's good link is dropped.
             start_browser_sign_in();
             start_browser_sign_in();  // the newer request replaces the older
             deliver({link("spent-elsewhere")});
         },
         "alice", true, false, "", ""},
        {"the first sign-in, nobody signed in, no game", [&] { start_browser_sign_in(); }, "alice", false, true,
         "u-alice", ""},
        {"the active account signing in again",
         [&] {
             // The same account signs in again, so nothing would be replaced and no question is
             // asked.
             signed_in_as_alice();
             start_browser_sign_in();
         },
         "alice", false, true, "u-alice", ""},
        {"from a request this launcher did not make, declined",
         [&] {
             // The code belongs to bob while alice is signed in. The player's no comes after the
             // redemption, and alice stays active.
             signed_in_as_alice();
             start_browser_sign_in();
         },
         "bob", false, true, "u-alice", "Ссылка входа из браузера сменит аккаунт на «bob». Войти как bob?"},
        {"another account, confirmed by the player",
         [&] {
             signed_in_as_alice();
             start_browser_sign_in();
         },
         "bob", true, true, "u-bob", "Ссылка входа из браузера сменит аккаунт на «bob». Войти как bob?"},
        {"during a game, declined",
         [&] {
             // A running game changes the wording of the question, which now starts with a
             // sentence about the game.
             signed_in_as_alice();
             game_runs();
             start_browser_sign_in();
         },
         "bob", false, true, "u-alice", "Идёт игра. Ссылка входа из браузера сменит аккаунт на «bob». Войти как bob?"},
        {"during a game with nobody signed in, declined",
         [&] {
             // There is no account to replace here, so the running game alone is enough reason to
             // ask.
             game_runs();
             start_browser_sign_in();
         },
         "alice", false, true, "", "Идёт игра. Ссылка входа из браузера сменит аккаунт на «alice». Войти как alice?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so each begins signed out, with the gate closed and no game
        // running.
        std::filesystem::remove(store_file());
        state->sign_in_gate.closed();
        {
            // The braces release this lock before the row is arranged, because game_runs takes the
            // same mutex.
            std::scoped_lock lock(state->running_games.mutex);
            state->running_games.entries.clear();
        }
        row.arrange();
        server->clear_log();
        events->clear();
        shell.clear();
        // Rows whose link must be dropped answer yes, so a link let in by mistake would get past
        // the question as well and show in the checks.
        shell.answer(row.yes);
        deliver({link(login_code(std::string("user=") + row.user))});
        EXPECT_EQ(server->count("/api/v1/auth/code"), row.redeemed ? 1u : 0u);
        const Accounts accounts = stored();
        // Points into `accounts`, which is why the loaded list is kept in a variable of its own.
        // It is null when nobody is active, and that compares as "".
        const StoredSession* active = active_account(accounts);
        EXPECT_EQ(active != nullptr ? active->session.user.user_id : "", row.active);
        const std::vector<std::string> asked = shell.questions();
        // Checks the number of questions along with the text: none for "", otherwise exactly one.
        EXPECT_EQ(asked, *row.question == '\0' ? std::vector<std::string>{} : std::vector<std::string>{row.question});
        // What the page hears: nothing for a dropped link, "already" when the
        // player said no while signed in, "declined" when nobody is.
        if (!row.redeemed) {
            EXPECT_TRUE(events->events().empty());
        } else if (!row.yes && *row.question != '\0') {
            // Rows whose link goes through reach neither branch; the active account checked above
            // is their proof.
            const char* heard = *row.active == '\0' ? R"(launcher://auth {"status":"declined"})"
                                                    : R"(launcher://auth {"status":"already"})";
            EXPECT_EQ(events->events(), std::vector<std::string>{heard});
        }
        // One link per sign-in: whatever became of it, the next is dropped.
        server->clear_log();
        // Holds for declined links too: a no uses up the browser sign-in just as a yes does.
        deliver({link(login_code("user=alice"))});
        EXPECT_EQ(server->count("/api/v1/auth/code"), 0u);
    }
}

// A code that is not valid UTF-8 reaches the server in one form, whichever way it came.
TEST_F(DeepLinkSignIn, BothArrivalsSendTheSameFormOfTheCode) {
    // The bytes FF and FE do not occur in valid UTF-8. The space after them also ends the hex
    // escape, which would otherwise take the "a" as one more digit.
    const std::string raw = "orvalis://auth/callback?code=\xff\xfe a";
    handle_deep_links(state, shell, std::vector<std::string>{"/opt/orvalis/orvalis", raw});
    ASSERT_TRUE(wait_for_sign_in_threads(kWait));
    // The same link in the form the event delivers, with the two bytes and the space already
    // percent-encoded.
    listen(R"(["orvalis://auth/callback?code=%FF%FE%20a"])");
    std::vector<std::string> bodies;
    for (const auto& r : server->requests())
        if (r.path == "/api/v1/auth/code") bodies.push_back(r.body);
    // One body for two arrivals: both reduce to the same code, so the second is recognised as a
    // repeat and not sent.
    EXPECT_EQ(bodies, std::vector<std::string>{R"({"userCode":"%FF%FE%20a"})"});
    // The repeat is still reported, so each arrival gives the page an event.
    EXPECT_EQ(events->events().size(), 2u);
}

}  // namespace
}  // namespace orvalis::app
