// Start-up of build/bin/orvalis as real processes: fatal errors and the
// update leftovers without a display; under Xvfb, with a loopback community
// server, the desktop entry, the hand-over of a later start's command line
// and the deep-link sign-in it leads to. Every process started here is
// stopped by its pid.

#include "socket_peer.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"
#include "xvfb.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalis::testing::CommunityServer;
using orvalis::testing::SocketPeer;
using orvalis::testing::TempDir;
using orvalis::testing::Xvfb;
using Env = std::map<std::string, std::string>;

const fs::path kOrvalis = fs::path(ORVALIS_BINARY_DIR) / "bin" / "orvalis";
constexpr std::string_view kIdentifier = ORVALIS_APP_IDENTIFIER;
constexpr std::string_view kTempWarning = "Orvalis запущен из временной папки";
constexpr std::string_view kLinkDropped =
    "deep link: a sign-in link arrived while no browser sign-in of this launcher is open";

// One child process, its output in files; stopped by its pid when still running.
class Child {
public:
    Child(const fs::path& program, const std::vector<std::string>& args, const Env& env, const fs::path& out_dir) {
        static int counter = 0;
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
        out_ = out_dir / ("out-" + tag);
        err_ = out_dir / ("err-" + tag);
        std::vector<std::string> argv_s{program.string()};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_s;
        for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit code (128 + signal), or none when it did not end in time.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        if (code_) return code_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return code_;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!wait_for(10s)) {
            ::kill(pid_, SIGKILL);
            (void)wait_for(10s);
        }
    }
    std::string err() const { return orvalis::testing::read_file_text(err_); }

private:
    pid_t pid_ = -1;
    std::optional<int> code_;
    fs::path out_, err_;
};

// What the program needs of the environment, all inside `dir`.
Env base_env(const TempDir& dir) {
    for (const char* sub : {"home", "share", "run", "config", "cache"}) fs::create_directories(dir / sub);
    ::chmod((dir / "run").c_str(), 0700);
    Env env{
        {"HOME", (dir / "home").string()},
        {"XDG_DATA_HOME", (dir / "share").string()},
        {"XDG_RUNTIME_DIR", (dir / "run").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_CACHE_HOME", (dir / "cache").string()},
        {"TARVEX_DATA_DIR", (dir / "data").string()},
        {"TARVEX_BASE_URL", "http://127.0.0.1:9"},
        {"LANG", "C"},
        {"NO_AT_BRIDGE", "1"},
    };
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    return env;
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

TEST(Startup, ADataDirectoryThatCannotBeMadeEndsWith101BeforeAnyPrompt) {
    TempDir dir;
    Env env = base_env(dir);
    env["TARVEX_DATA_DIR"] = "/etc/passwd/x";
    // Prompts would only follow on a forced setup mode; none may come.
    env["TARVEX_WEBVIEW2_SETUP"] = "fail";
    Child app(kOrvalis, {}, env, dir.path());
    ASSERT_TRUE(app.started());
    EXPECT_EQ(app.wait_for(60s), 101);
    EXPECT_EQ(app.err(), "инициализация состояния: data dir: Not a directory (os error 20)\n");
}

TEST(Startup, LeftoversOfAnUpdateGoBeforeTheWebRuntimeCheck) {
    struct Case {
        std::optional<std::string> mode;
        int code;
        bool warned;
    } cases[] = {
        // Prompt 1 answers No without a display: start-up stops with 0, before the warning.
        {"fail", 0, false},
        // The runtime is there; the warning goes to stderr; no display for the shell.
        {std::nullopt, 101, true},
    };
    for (const auto& c : cases) {
        TempDir dir;  // inside the temporary folder
        const fs::path exe = dir / "app/orvalis";
        fs::create_directories(exe.parent_path());
        fs::copy_file(kOrvalis, exe);
        orvalis::testing::write_file(dir / "app/orvalis.old", "old build");
        orvalis::testing::write_file(dir / "app/.update.lock", "lock");
        orvalis::testing::write_file(dir / "app/app-data/save.txt", "a user's folder");
        orvalis::testing::write_file(dir / "app/app-x", "a file");
        Env env = base_env(dir);
        env["TMPDIR"] = dir.path().string();
        if (c.mode) env["TARVEX_WEBVIEW2_SETUP"] = *c.mode;
        Child app(exe, {}, env, dir.path());
        ASSERT_TRUE(app.started());
        EXPECT_EQ(app.wait_for(60s), c.code) << app.err();
        EXPECT_FALSE(fs::exists(dir / "app/orvalis.old"));
        EXPECT_FALSE(fs::exists(dir / "app/.update.lock"));
        EXPECT_TRUE(fs::exists(dir / "app/app-data/save.txt"));
        EXPECT_TRUE(fs::exists(dir / "app/app-x"));
        const std::string err = app.err();
        EXPECT_EQ(err.find(kTempWarning) != std::string::npos, c.warned) << err;
        if (c.code == 101) {
            EXPECT_NE(err.find("webview shell failed to start: "), std::string::npos) << err;
        }
        // An exit 101 leaves no single-instance socket for the next start to trip over.
        EXPECT_FALSE(fs::exists(dir / "run" / (std::string(kIdentifier) + ".sock")));
        EXPECT_FALSE(fs::exists(dir / "data" / (std::string(kIdentifier) + ".sock")));
        // Nothing past the web-runtime check ran when it stopped there.
        if (c.code == 0) {
            EXPECT_FALSE(fs::exists(dir / "run" / (std::string(kIdentifier) + ".sock")));
        }
    }
}

TEST(Startup, TheWarningShowsForATemporaryFolderReachedThroughALink) {
    struct Case {
        std::string name;
        bool warned;
    } cases[] = {{"link", true}, {"link/", true}, {"real", true}, {"elsewhere", false}};
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path exe = dir / "real/downloads/orvalis";
        fs::create_directories(exe.parent_path());
        fs::create_directories(dir / "elsewhere");
        fs::copy_file(kOrvalis, exe);
        fs::create_directory_symlink(dir / "real", dir / "link");
        Env env = base_env(dir);
        env["TMPDIR"] = (dir / c.name).string();
        env.erase("DISPLAY");
        Child app(exe, {}, env, dir.path());
        ASSERT_TRUE(app.started());
        EXPECT_EQ(app.wait_for(60s), 101) << app.err();
        EXPECT_EQ(app.err().find(kTempWarning) != std::string::npos, c.warned) << c.name << ": " << app.err();
    }
}

class UnderXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(ORVALIS_XVFB).empty()) GTEST_SKIP() << "Xvfb is not installed";
        xvfb_.emplace(ORVALIS_XVFB, dir_ / "xvfb.log");
        ASSERT_FALSE(xvfb_->display().empty()) << orvalis::testing::read_file_text(dir_ / "xvfb.log");
        fs::create_directories(dir_ / "server");
        server_.emplace(dir_ / "server");
        ASSERT_TRUE(server_->running()) << server_->error();
        env_ = base_env(dir_);
        env_["DISPLAY"] = xvfb_->display();
        env_["TARVEX_BASE_URL"] = server_->base_url();
        // Wherever the build lies, it is not inside this temporary folder: no warning box.
        fs::create_directories(dir_ / "tmp");
        env_["TMPDIR"] = (dir_ / "tmp").string();
    }
    void TearDown() override {
        server_.reset();
        xvfb_.reset();
    }

    fs::path socket() const { return dir_ / "run" / (std::string(kIdentifier) + ".sock"); }
    fs::path desktop_entry() const { return dir_ / "share/applications" / (std::string(kIdentifier) + ".desktop"); }

    // The server's configuration names it as the only region, so that the
    // boot view's region choice keeps the sign-in on it.
    void serve_own_region() {
        orvalis::testing::write_file(
            dir_ / "server/api/v1/config.json",
            R"({"minLauncherVersion":"0.3.0","deepLinkScheme":"orvalis","authLoginUrl":"{{base}}/login",)"
            R"("regions":[{"id":"ru","name":"Россия","apiUrl":"{{base}}/api/v1","dlUrl":"{{base}}/dl"}],)"
            R"("guard":{"path":"agents/guard.jar","sha256":"0000000000000000000000000000000000000000000000000000000000000000"},)"
            R"("authlibInjector":null,"hytaleSessionUrl":null})");
    }

    // The first start, up to the end of its setup hook.
    std::unique_ptr<Child> start_first(const std::vector<std::string>& args = {}) {
        fs::remove(desktop_entry());
        auto app = std::make_unique<Child>(kOrvalis, args, env_, dir_.path());
        EXPECT_TRUE(app->started());
        EXPECT_TRUE(eventually([&] { return fs::exists(socket()) && fs::exists(desktop_entry()); }, 90s)) << app->err();
        return app;
    }

    // A launcher that is no child of ours (the desktop's tools started it), by its data directory.
    std::optional<pid_t> launcher_with_our_data() const {
        const std::string mark = "TARVEX_DATA_DIR=" + (dir_ / "data").string();
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            if (fs::read_symlink(e.path() / "exe", ec) != kOrvalis) continue;
            std::string environ = orvalis::testing::read_file_text(e.path() / "environ");
            for (std::size_t at = 0; at < environ.size();) {
                const std::size_t end = environ.find('\0', at);
                if (environ.compare(at, end - at, mark) == 0) return static_cast<pid_t>(std::stoi(name));
                if (end == std::string::npos) break;
                at = end + 1;
            }
        }
        return std::nullopt;
    }

    // The links a running copy dropped for want of a browser sign-in of its own.
    static std::size_t dropped_links(const Child& app) {
        const std::string err = app.err();
        std::size_t n = 0;
        for (std::size_t at = err.find(kLinkDropped); at != std::string::npos; at = err.find(kLinkDropped, at + 1)) ++n;
        return n;
    }

    std::vector<orvalis::testing::LoggedRequest> code_posts() const {
        std::vector<orvalis::testing::LoggedRequest> out;
        for (auto& r : server_->requests()) {
            if (r.method == "POST" && r.path == "/api/v1/auth/code") out.push_back(r);
        }
        return out;
    }

    TempDir dir_;
    std::optional<Xvfb> xvfb_;
    std::optional<CommunityServer> server_;
    Env env_;
};

TEST_F(UnderXvfb, ALaterStartHandsItsLinkToTheRunningCopy) {
    auto first = start_first();
    const std::string entry = orvalis::testing::read_file_text(desktop_entry());
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/orvalis;\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=" + kOrvalis.string() + " %u\n"), std::string::npos) << entry;

    // A link: it reaches the sign-in by the event and by the direct call;
    // no browser sign-in of this copy is open, so each drops it unsent.
    {
        const auto before = std::chrono::steady_clock::now();
        Child second(kOrvalis, {"orvalis://auth/callback?code=abc123"}, env_, dir_.path());
        EXPECT_EQ(second.wait_for(30s), 0) << second.err();
        // Well under 5 s on an idle machine; the margin is for loaded CI cores and parallel GTK tests.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
        EXPECT_TRUE(eventually([&] { return dropped_links(*first) >= 2; }, 30s)) << first->err();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(dropped_links(*first), 2u);
        EXPECT_EQ(code_posts().size(), 0u);
        EXPECT_EQ(first->err().find("abc123"), std::string::npos) << "the code stays out of the log";
    }
    // No argument: the window comes forward and nothing is sent.
    server_->clear_log();
    {
        Child second(kOrvalis, {}, env_, dir_.path());
        EXPECT_EQ(second.wait_for(30s), 0) << second.err();
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(code_posts().size(), 0u);
    }
    // The running copy is still the one that answers.
    EXPECT_FALSE(first->wait_for(0ms));
    first->stop();
}

TEST_F(UnderXvfb, ALinkGivenToAFirstStartStartsNoSignIn) {
    auto first = start_first({"orvalis://auth/callback?code=abc123"});
    // The first start looks at its own link before anything listens, and
    // leaves no mark of it. A later start's link is read on the loop behind
    // all that: once it is dropped (no browser sign-in is open), the first
    // link has had its chance to start a sign-in.
    {
        Child second(kOrvalis, {"orvalis://auth/callback?code=def456"}, env_, dir_.path());
        EXPECT_EQ(second.wait_for(30s), 0) << second.err();
        EXPECT_TRUE(eventually([&] { return dropped_links(*first) >= 2; }, 30s)) << first->err();
    }
    EXPECT_EQ(code_posts().size(), 0u);
    EXPECT_FALSE(first->wait_for(0ms)) << first->err();
    first->stop();
    // Stopped by a signal, it leaves its socket behind; the next start replaces it.
    auto next = start_first();
    EXPECT_FALSE(next->wait_for(0ms)) << next->err();
    next->stop();
}

std::string hand_over(const std::vector<std::string>& argv) {
    std::string out("orvalis-second-start");
    out += '\0';
    out += "/";
    out += '\0';
    for (const auto& a : argv) {
        out += a;
        out += '\0';
    }
    return out;
}

TEST_F(UnderXvfb, IdleConnectionsHoldUpNeitherAHandOverNorEachOther) {
    serve_own_region();
    auto first = start_first();
    for (int round = 1; round <= 2; ++round) {
        std::vector<std::unique_ptr<SocketPeer>> idle;
        for (int i = 0; i < 3; ++i) {
            idle.push_back(std::make_unique<SocketPeer>(socket()));
            ASSERT_TRUE(idle.back()->connected());
        }
        server_->clear_log();
        if (round == 1) {
            SocketPeer later(socket());
            ASSERT_TRUE(later.send(hand_over({kOrvalis.string(), "orvalis://auth/callback?code=idle1"})));
            later.finish();
        } else {
            Child second(kOrvalis, {"orvalis://auth/callback?code=idle2"}, env_, dir_.path());
            EXPECT_EQ(second.wait_for(30s), 0) << second.err();
        }
        // Read one after another, the hand-over would wait until each silent
        // peer had been cut off at its time limit.
        EXPECT_TRUE(eventually([&] { return dropped_links(*first) >= 2u * round; }, 30s)) << first->err();
        for (const auto& p : idle) EXPECT_FALSE(p->dropped());
        // The silent ones are cut off in the end.
        EXPECT_TRUE(eventually(
            [&] { return std::all_of(idle.begin(), idle.end(), [](const auto& p) { return p->dropped(); }); }, 60s));
    }
    EXPECT_FALSE(first->wait_for(0ms)) << first->err();
    first->stop();
}

// The desktop's own tools, as a browser's sign-in hands its link on: the
// entry is this user's default handler of the scheme.
TEST_F(UnderXvfb, TheDesktopsToolsHandSignInLinksToTheLauncher) {
    for (const char* tool : {"gio", "xdg-open", "xdg-mime"}) {
        if (std::system(fmt::format("command -v {} >/dev/null", tool).c_str()) != 0)
            GTEST_SKIP() << tool << " is not installed";
    }
    const fs::path mimeapps = dir_ / "config/mimeapps.list";
    orvalis::testing::write_file(
        mimeapps, "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/orvalis=other.desktop\n");
    serve_own_region();
    auto first = start_first();
    const std::string id = std::string(kIdentifier) + ".desktop";
    ASSERT_TRUE(eventually(
        [&] { return orvalis::testing::read_file_text(mimeapps).find("orvalis=" + id) != std::string::npos; }, 30s));
    EXPECT_EQ(orvalis::testing::read_file_text(mimeapps),
              "[Default Applications]\nx-scheme-handler/orvalis=" + id + "\ntext/html=browser.desktop\n");
    const std::string entry = orvalis::testing::read_file_text(desktop_entry());
    EXPECT_NE(entry.find("\nExec=" + kOrvalis.string() + " %u\n"), std::string::npos) << entry;

    const auto run = [&](std::vector<std::string> argv) {
        const fs::path program = argv.front();
        argv.erase(argv.begin());
        Child c(program, argv, env_, dir_.path());
        return c.wait_for(60s);
    };
    {
        Child query("/usr/bin/xdg-mime", {"query", "default", "x-scheme-handler/orvalis"}, env_, dir_.path());
        EXPECT_EQ(query.wait_for(30s), 0);
    }
    struct Case {
        std::vector<std::string> argv;
        std::string code;
    } cases[] = {
        {{"/usr/bin/gio", "open", "orvalis://auth/callback?code=gio1"}, "gio1"},
        {{"/usr/bin/xdg-open", "orvalis://auth/callback?code=xdg1"}, "xdg1"},
    };
    std::size_t dropped = 0;
    for (const auto& c : cases) {
        server_->clear_log();
        EXPECT_EQ(run(c.argv), 0) << c.argv[0];
        // The running copy gets it, by the event and by the direct call (and,
        // with no browser sign-in of its own open, sends nothing).
        dropped += 2;
        EXPECT_TRUE(eventually([&] { return dropped_links(*first) >= dropped; }, 30s)) << c.argv[0] << first->err();
        EXPECT_EQ(code_posts().size(), 0u) << c.argv[0];
    }
    EXPECT_FALSE(first->wait_for(0ms)) << first->err();
    first->stop();

    // With no copy running, the link starts one (which, as any first start, redeems nothing).
    server_->clear_log();
    EXPECT_EQ(run({"/usr/bin/gio", "open", "orvalis://auth/callback?code=cold"}), 0);
    std::optional<pid_t> started;
    EXPECT_TRUE(eventually([&] { return (started = launcher_with_our_data()).has_value(); }, 90s));
    if (started) {
        const std::string cmdline =
            orvalis::testing::read_file_text(fs::path("/proc") / std::to_string(*started) / "cmdline");
        EXPECT_NE(cmdline.find("orvalis://auth/callback?code=cold"), std::string::npos) << cmdline;
        ::kill(*started, SIGTERM);
        EXPECT_TRUE(eventually([&] { return !fs::exists(fs::path("/proc") / std::to_string(*started)); }, 30s));
    }
}

}  // namespace
