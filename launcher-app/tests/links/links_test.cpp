/*
 * Checks which links and folders reach the system opener, using a recording opener so that nothing
 * really starts. Each test builds its own fixture, calls a link or folder function on the state,
 * then compares the recorded strings with the exact text expected. A refused link must leave the
 * record empty. A failing opener separates the functions: links swallow the failure, while the
 * folder call hands its text back.
 */
#include "links/links.hpp"

#include "platform/fake/opener.hpp"
#include "testing/core_error.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace orvalis::app {
namespace {

struct Fixture {
    // Shared with the state so the test can read what was opened; declared first because members
    // initialise in order and the state's initialiser copies this pointer.
    std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
    AppState state;
    explicit Fixture(std::filesystem::path dir = "/data dir/with spaces")
        : state(AppStateInit{.data_dir = std::move(dir), .opener = opener}) {}
};

struct UrlCase {
    std::string url;
    bool accepted;
};

class OpenExternal : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OpenExternal, AcceptsOnlyExactHttpSchemes) {
    Fixture f;
    auto r = open_external(f.state, GetParam().url);
    if (GetParam().accepted) {
        EXPECT_TRUE(r.has_value());
        EXPECT_EQ(f.opener->opened(), std::vector<std::string>{GetParam().url});
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(core::error_text(r.error()), "разрешены только http(s)-ссылки");
        EXPECT_TRUE(f.opener->opened().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenExternal,
    ::testing::Values(UrlCase{"https://", true}, UrlCase{"http://", true}, UrlCase{"https://x.test/a?b=1&c=|^\"", true},
                      UrlCase{"http://x", true}, UrlCase{"http:/x", false}, UrlCase{"https:/x", false},
                      UrlCase{" https://x", false}, UrlCase{"HTTPS://x", false}, UrlCase{"Http://x", false},
                      UrlCase{"file:///etc/passwd", false}, UrlCase{"mailto:a@b", false}, UrlCase{"/usr/bin", false},
                      UrlCase{"", false}, UrlCase{std::string("https://a\0b", 11), false},
                      UrlCase{"https://a\tb", false}, UrlCase{"https://a\nb", false}, UrlCase{"https://a/b\r", false},
                      UrlCase{"https://a/\x7f", false}, UrlCase{"https://a/\xC2\x85", false},
                      UrlCase{"https://a/\xC2\x9F", false}, UrlCase{"https://a/\xC2\xA0\xC3\xBC", true}));

TEST(OpenExternalResult, AcceptedLinkSucceedsEvenWhenNoBrowserStarts) {
    Fixture f;
    f.opener->fail_with("No such file or directory (os error 2)");
    EXPECT_TRUE(open_external(f.state, "https://x").has_value());
    open_url(f.state, "https://y");  // not reported either
    // The recorder also lists attempts that failed, which shows both links got past the checks.
    EXPECT_EQ(f.opener->opened(), (std::vector<std::string>{"https://x", "https://y"}));
}

TEST(OpenUrl, OpensNothingThatHoldsAControlCharacter) {
    Fixture f;
    open_url(f.state, std::string("https://a\0b", 11));
    open_url(f.state, "https://a\nhttps://b");
    open_url(f.state, "https://a/\xC2\x9B");
    EXPECT_TRUE(f.opener->opened().empty());
    // An ordinary link on the same fixture shows the empty record came from refusal.
    open_url(f.state, "https://a/b");
    EXPECT_EQ(f.opener->opened(), std::vector<std::string>{"https://a/b"});
}

TEST(OpenGameDir, OpensTheDataDirectoryAsOneArgument) {
    Fixture f;
    ASSERT_TRUE(open_game_dir(f.state).has_value());
    EXPECT_EQ(f.opener->opened(), std::vector<std::string>{"/data dir/with spaces"});
}

TEST(OpenGameDir, RelativeDataDirIsOpenedAsAnAbsolutePath) {
    // Made absolute, a name with a leading dash cannot be taken for an option.
    Fixture rel("-rel dir");
    Fixture empty("");
    ASSERT_TRUE(open_game_dir(rel.state).has_value());
    ASSERT_TRUE(open_game_dir(empty.state).has_value());
    auto cwd = std::filesystem::current_path();
    EXPECT_EQ(rel.opener->opened(), std::vector<std::string>{(cwd / "-rel dir").string()});
    // An empty directory means the working directory, with no trailing separator.
    EXPECT_EQ(empty.opener->opened(), std::vector<std::string>{cwd.string()});
}

TEST(OpenGameDir, HandlerThatCannotStartAnswersTheSystemText) {
    Fixture f;
    f.opener->fail_with("No such file or directory (os error 2)");
    auto r = open_game_dir(f.state);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(core::error_text(r.error()), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orvalis::app
