/*
 * Checks the pieces the runtime setup is driven by: the Linux environment with and without the
 * shell's callbacks, the timer behind the progress window, and the script that replaces a user in
 * other tests. The progress object is what ties them together: a worker sets finished, a window
 * sets cancel_requested, and whoever waits watches both. The timing checks use real threads with
 * short sleeps and leave a margin between the sleep and the bound.
 */
#include "windows_setup/environment.hpp"

#include "platform/fake/opener.hpp"
#include "windows_setup/scripted_environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvalis::app {
namespace {

using namespace std::chrono_literals;

TEST(LinuxEnvironment, TheLinkedRuntimeIsPresentAndTheStandInSucceeds) {
    // Kept in a shared pointer so that the test can read the recorded urls after the environment
    // has used the opener.
    auto opener = std::make_shared<platform::RecordingOpener>();
    LinuxWebview2Environment env(opener);
    EXPECT_TRUE(env.runtime_present());
    EXPECT_EQ(env.bootstrapper(), "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(env.ask_yes_no("?", PromptIcon::Warning));  // no shell prompts: No
    env.open_url("https://example.invalid/x");
    EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://example.invalid/x"});

    // Without a window the call waits for the operation to finish.
    auto progress = std::make_shared<InstallProgress>();
    // The worker holds its own reference to the progress object and is joined at the end of the
    // test.
    std::jthread worker([progress] {
        std::this_thread::sleep_for(150ms);
        progress->finished = true;
    });
    const auto start = std::chrono::steady_clock::now();
    env.show_progress_dialog("i", "c", progress);
    EXPECT_TRUE(progress->finished);
    // The worker finishes after 150 ms, so a call that really waits cannot return much earlier.
    // The bound of 100 ms leaves room for the worker starting before the clock is read.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(LinuxEnvironment, TheShellsPromptsAndWindowsAreUsedWhenGiven) {
    std::vector<std::string> asked;
    LinuxWebview2Environment env(
        nullptr,
        [&](std::string_view text, PromptIcon icon) {
            asked.push_back(std::string(icon_name(icon)) + ":" + std::string(text));
            return true;
        },
        [](std::string_view, std::string_view, const std::shared_ptr<InstallProgress>& p) {
            p->cancel_requested = true;
        });
    EXPECT_TRUE(env.ask_yes_no("t", PromptIcon::Error));
    EXPECT_EQ(asked, std::vector<std::string>{"error:t"});
    auto progress = std::make_shared<InstallProgress>();
    env.show_progress_dialog("i", "c", progress);
    // finished is never set here, so the call came back because the shell's window returned, not
    // because the operation ended.
    EXPECT_TRUE(progress->cancel_requested);
}

TEST(ProgressTimer, ClosesWhenFinishedAndAtOnceAfterAnHonouredCancel) {
    auto progress = std::make_shared<InstallProgress>();
    std::jthread worker([progress] {
        std::this_thread::sleep_for(100ms);
        progress->finished = true;
    });
    // With no cancel, finished is the only way out of the timer, and the timer must not set the
    // cancel flag itself.
    run_progress_timer(*progress, 10ms);
    EXPECT_TRUE(progress->finished);
    EXPECT_FALSE(progress->cancel_requested);

    InstallProgress running;
    // This progress never finishes. The click sent through the dialog callback sets
    // cancel_requested, and that alone has to end the loop, otherwise the test would hang.
    run_progress_timer(running, 10ms, [](InstallProgress& p) {
        (void)progress_dialog_callback(DialogNotification::CancelClicked, p);
    });
    EXPECT_TRUE(running.cancel_requested);
}

TEST(Webview2Script, ReadsEveryMemberAndRefusesBadOnes) {
    auto s =
        parse_webview2_script(R"({"present":[true,false],"answers":[false],"cancel":"install","bootstrapperExit":5})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->present, (std::vector<bool>{true, false}));
    EXPECT_EQ(s->answers, std::vector<bool>{false});
    EXPECT_EQ(s->cancel, "install");
    EXPECT_EQ(s->bootstrapper_exit, 5);
    auto empty = parse_webview2_script("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->present.empty());
    // A missing cancel stays unset, which is different from naming a step to cancel; a missing
    // exit code means 0.
    EXPECT_FALSE(empty->cancel);
    EXPECT_EQ(empty->bootstrapper_exit, 0);
    // One example per rule: the top level must be an object, list entries must be booleans, cancel
    // must name a known step, the exit code must fit a process's 0 to 255, and the lists must be
    // arrays. The last text is JSON cut short.
    for (std::string_view bad : {R"([])", R"({"present":[1]})", R"({"cancel":"both"})", R"({"bootstrapperExit":256})",
                                 R"({"answers":true})", "{"})
        EXPECT_FALSE(parse_webview2_script(bad)) << bad;
}

TEST(ScriptedEnvironment, PresenceRepeatsItsLastAnswerAndMissingAnswersAreNo) {
    std::vector<std::string> events;
    auto script = parse_webview2_script(R"({"present":[false,true],"answers":[true]})");
    // Presence queries are recorded as T or F and anything else as "?", which is enough to show
    // the order of events.
    ScriptedWebview2Environment env(std::move(*script), [&](const json::Value& v) {
        events.push_back(v.is_object() && v.get("presence") ? (v.get("presence")->as_bool() ? "T" : "F") : "?");
    });
    // Two scripted values serve three queries: false, true, then true again. Answers do not repeat
    // in this way: the second question has none left and gets No.
    EXPECT_FALSE(env.runtime_present());
    EXPECT_TRUE(env.runtime_present());
    EXPECT_TRUE(env.runtime_present());
    EXPECT_TRUE(env.ask_yes_no("a", PromptIcon::Information));
    EXPECT_FALSE(env.ask_yes_no("b", PromptIcon::Information));
    EXPECT_EQ(events, (std::vector<std::string>{"F", "T", "T", "?", "?"}));
    ScriptedWebview2Environment none(Webview2Script{}, [](const json::Value&) {});
    EXPECT_FALSE(none.runtime_present());
}

}  // namespace
}  // namespace orvalis::app
