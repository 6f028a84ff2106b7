/*
 * Checks what the running program does when it is started a second time: which command lines count
 * as a deep link, and in what order the event, the window and the sign-in handler are reached. The
 * fake window, shell and event sink append to one shared log, as does the handler, so a single
 * comparison of that log proves both the calls and their order. DeepLinkPart is tested alone first
 * and then used for real inside on_second_instance.
 */
#include "instance/second_instance.hpp"

#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orvalis::shell {
namespace {

using Log = std::vector<std::string>;

// Stands for a window by writing each operation to the log as label.operation. The log is held by
// reference and has to outlive the window.
class LoggedWindow final : public app::Window {
public:
    LoggedWindow(std::string label, Log& log, bool failing) : label_(std::move(label)), log_(log), failing_(failing) {}
    std::string_view label() const override { return label_; }
    app::WindowResult center() override { return op("center"); }
    app::WindowResult show() override { return op("show"); }
    app::WindowResult focus() override { return op("focus"); }
    app::WindowResult unminimize() override { return op("unminimize"); }
    app::WindowResult close() override { return op("close"); }

private:
    app::WindowResult op(std::string_view name) {
        // Logged before the failure is returned, so that a failing operation leaves a trace too.
        // That is how the test sees that the next one was still tried.
        log_.push_back(label_ + "." + std::string(name));
        if (failing_) return core::failure("gone");
        return {};
    }
    std::string label_;
    Log& log_;
    bool failing_;
};

class LoggedShell final : public app::Shell {
public:
    LoggedShell(Log& log, std::vector<std::string> open, bool failing = false)
        : log_(log), open_(std::move(open)), failing_(failing) {}
    // Only labels given as open yield a window; others give null, as for a window that does not
    // exist. Every call makes a new object, which is enough because the state that matters is in
    // the shared log.
    std::shared_ptr<app::Window> window(std::string_view label) override {
        for (const auto& l : open_) {
            if (l == label) return std::make_shared<LoggedWindow>(l, log_, failing_);
        }
        return nullptr;
    }
    bool request_exit(int) override { return true; }
    void exit_now(int) override {}
    void restart() override {}
    std::string_view name() const override { return "logged"; }
    std::string version() const override { return "0"; }

private:
    Log& log_;
    std::vector<std::string> open_;
    bool failing_;
};

class LoggedEvents final : public app::EventSink {
public:
    explicit LoggedEvents(Log& log) : log_(log) {}
    void emit(std::string_view event, const json::Value& payload) override {
        // Name, a space, then the payload as compact JSON, so the expected text can be written out
        // in one string.
        log_.push_back(std::string(event) + " " + json::write_compact(payload));
    }

private:
    Log& log_;
};

TEST(DeepLinkPart, OnlyALoneLinkOfTheSchemeIsAccepted) {
    // The first element is the program's own path and is never the link. A link is accepted only
    // as the single argument after it, so even a correct one followed by --extra is refused, and
    // an empty command line must not be read past its end.
    struct Case {
        std::vector<std::string> argv;
        std::optional<std::string> payload;
    } cases[] = {
        {{"/opt/orvalis", "orvalis://auth/callback?code=abc123"}, R"(["orvalis://auth/callback?code=abc123"])"},
        // Parsed and written again as a URL is: the scheme in lower case.
        {{"/opt/orvalis", "ORVALIS://auth/callback?code=x"}, R"(["orvalis://auth/callback?code=x"])"},
        {{"/opt/orvalis", "orvalis:opaque"}, R"(["orvalis:opaque"])"},
        {{"/opt/orvalis", "https://orvalis.example/auth/callback?code=x"}, std::nullopt},
        {{"/opt/orvalis", "not a url"}, std::nullopt},
        {{"/opt/orvalis", "auth/callback?code=x"}, std::nullopt},
        {{"/opt/orvalis", "orvalis://auth/callback?code=x", "--extra"}, std::nullopt},
        {{"/opt/orvalis"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new part for each case, since an accepted link is remembered and would make the check
        // for no current link fail afterwards.
        DeepLinkPart links({"orvalis"});
        auto payload = links.accept(c.argv);
        ASSERT_EQ(payload.has_value(), c.payload.has_value()) << (c.argv.size() > 1 ? c.argv[1] : "");
        if (!payload) {
            EXPECT_FALSE(links.current());
            continue;
        }
        EXPECT_EQ(json::write_compact(*payload), *c.payload);
        // The payload is an array with one string, and the remembered link is that same normalised
        // text, not the argument as typed.
        EXPECT_EQ(links.current(), payload->as_array()[0].as_string());
    }
}

TEST(DeepLinkPart, TheCurrentLinkIsTheLastAccepted) {
    DeepLinkPart links({"orvalis"});
    ASSERT_TRUE(links.accept(std::vector<std::string>{"/x", "orvalis://a"}));
    // A refused link must leave the remembered one alone; clearing it would lose a link that has
    // not been read yet.
    ASSERT_FALSE(links.accept(std::vector<std::string>{"/x", "https://b"}));
    EXPECT_EQ(links.current(), "orvalis://a");
    ASSERT_TRUE(links.accept(std::vector<std::string>{"/x", "orvalis://c"}));
    EXPECT_EQ(links.current(), "orvalis://c");
}

TEST(SecondInstance, EventThenWindowThenEveryArgumentToTheSignIn) {
    // The open windows show the order of preference: updater before boot before main. Only one
    // window is brought forward. The event appears only for a lone link, while the handler gets
    // the whole command line in every case, even when the link was refused.
    struct Case {
        std::vector<std::string> open;
        std::vector<std::string> argv;
        bool failing;
        Log expected;
    } cases[] = {
        {{"main", "boot"},
         {"/opt/orvalis", "orvalis://auth/callback?code=abc123"},
         false,
         {R"(deep-link://new-url ["orvalis://auth/callback?code=abc123"])", "boot.show", "boot.unminimize",
          "boot.focus", "handle /opt/orvalis|orvalis://auth/callback?code=abc123"}},
        {{"main"}, {"/opt/orvalis"}, false, {"main.show", "main.unminimize", "main.focus", "handle /opt/orvalis"}},
        {{"main"},
         {"/opt/orvalis", "orvalis://auth/callback?code=abc123", "more"},
         false,
         {"main.show", "main.unminimize", "main.focus",
          "handle /opt/orvalis|orvalis://auth/callback?code=abc123|more"}},
        {{"main"},
         {"/opt/orvalis", "https://x.example/"},
         false,
         {"main.show", "main.unminimize", "main.focus", "handle /opt/orvalis|https://x.example/"}},
        // Each failing operation is followed by the next one.
        {{"boot"}, {"/opt/orvalis"}, true, {"boot.show", "boot.unminimize", "boot.focus", "handle /opt/orvalis"}},
        // A required update: the updater comes forward, the hidden main window stays hidden.
        {{"main", "updater"},
         {"/opt/orvalis"},
         false,
         {"updater.show", "updater.unminimize", "updater.focus", "handle /opt/orvalis"}},
        {{"main", "boot", "updater"},
         {"/opt/orvalis"},
         false,
         {"updater.show", "updater.unminimize", "updater.focus", "handle /opt/orvalis"}},
    };
    for (const auto& c : cases) {
        // Declared before the shell and the sink, which keep references to it, so it is destroyed
        // after them.
        Log log;
        LoggedShell shell(log, c.open, c.failing);
        LoggedEvents events(log);
        DeepLinkPart links({"orvalis"});
        auto handle = [&log](std::span<const std::string> argv) {
            std::string line = "handle ";
            // The bar goes before each argument but the first, which keeps the borders between
            // arguments visible in the log.
            for (std::size_t i = 0; i < argv.size(); ++i) line += (i ? "|" : "") + argv[i];
            log.push_back(line);
        };
        // The folder of the second start appears nowhere in the expected log; only its arguments
        // matter here.
        on_second_instance(shell, events, links, handle, SecondStart{c.argv, "/ignored"});
        EXPECT_EQ(log, c.expected);
    }
}

}  // namespace
}  // namespace orvalis::shell
