/*
 * Checks that the opener passes its target on as one untouched argument and reports a handler that
 * cannot be started. A small shell script takes the handler's place and writes what it received to
 * a file. Since open does not wait for the handler, the reading side polls for that file before it
 * compares. The recording fake is tested last.
 */
#include "platform/fake/opener.hpp"
#include "platform/opener.hpp"
#include "platform_test_util.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace orvalis::platform {
namespace {

using testing::TempDir;

// A stand-in for xdg-open that writes each argument it received, NUL-terminated.
std::filesystem::path recording_handler(const TempDir& dir) {
    auto script = dir.path() / "handler";
    auto out = dir.path() / "argv";
    // The script writes under a temporary name and then renames the file. A rename within one
    // folder is atomic, so a reader that sees "argv" finds the whole list and not a part of it.
    testing::write_executable(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + out.string() +
                                          ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() + "'\n");
    return script;
}

std::vector<std::string> recorded_argv(const TempDir& dir) {
    auto out = dir.path() / "argv";
    EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(out); }));
    std::ifstream in(out, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<std::string> args;
    std::string all = ss.str(), cur;
    for (char c : all) {
        // The NUL ends an argument rather than separating two, so an empty argument still gives an
        // entry.
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return args;
}

TEST(SystemOpener, HandsShellSpecialTextOverAsOneUnchangedArgument) {
    TempDir dir;
    auto opener = make_system_opener(recording_handler(dir).string());
    const std::string url = "https://x.test/a?b=1&c=2|d^e\"f\" 'g' $(touch pwned) `id`;h";
    ASSERT_TRUE(opener->open(url).has_value());
    EXPECT_EQ(recorded_argv(dir), std::vector<std::string>{url});
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(SystemOpener, PathWithSpacesStaysOneArgument) {
    TempDir dir;
    auto opener = make_system_opener(recording_handler(dir).string());
    ASSERT_TRUE(opener->open("/data dir/with  spaces").has_value());
    EXPECT_EQ(recorded_argv(dir), std::vector<std::string>{"/data dir/with  spaces"});
}

TEST(SystemOpener, MissingHandlerAnswersTheSystemText) {
    // The name has no slash, so it is looked up on PATH; the failure is already known when open
    // returns.
    auto opener = make_system_opener("orvalis-no-such-handler-program");
    auto r = opener->open("https://x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(RecordingOpener, RecordsTargetsAndFailsWhenTold) {
    RecordingOpener opener;
    EXPECT_TRUE(opener.open("a").has_value());
    opener.fail_with("boom");
    auto r = opener.open("b");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "boom");
    // The target of the failed call is recorded too.
    EXPECT_EQ(opener.opened(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace orvalis::platform
