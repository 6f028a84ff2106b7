// Skins and capes through the file cache, against the loopback server's
// /dl files and their entity tags.

#include "auth/skins.hpp"
#include "auth_fixture.hpp"
#include "crypto/base64.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

using test::SignIn;

// The fixture signs an account in and puts its skin on the loopback server. A test then runs a
// command and checks the reply, the files under the cache folder and the server's request log. The
// reply alone often cannot tell a fresh download from a cached copy, so the log and the files
// decide.
class Skins : public SignIn {
protected:
    // The base set-up has to come first, because the skin file and the sign-in rely on what it
    // prepares. A failed assertion here makes googletest skip the test body.
    void SetUp() override {
        SignIn::SetUp();
        orvalis::testing::write_file(dir / "dl/skins/alice.png", skin_bytes);
        ASSERT_TRUE(sign_in());
    }
    // The argument is the inside of the faults object without its braces. The leading comma
    // continues a scenario object that already has members.
    std::string with_faults(std::string_view faults) {
        return test::scenario_with(std::string(R"(,"faults":{)") + std::string(faults) + "}");
    }
    // File names are the user's uuid passed through texture_stem, then a dash and the kind of
    // texture: uuid "a1b2-C3" with a skin gives "a1b2C3-skin.png", and its tag lies beside it as
    // "a1b2C3-skin.etag".
    fs::path cached(std::string_view name) const { return data / "cache/skins" / name; }
    std::string data_url(std::string_view bytes) const { return "data:image/png;base64," + core::base64_encode(bytes); }
    CommandResult skin() { return call("get_account_skin", json::Map{{"userId", "u-alice"}}); }

    // The eight bytes of the signature plus 3000 more make 3008, long enough that a body cut after
    // a few bytes is clearly incomplete.
    const std::string skin_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 's');
    static constexpr std::string_view kSkinPath = "/dl/skins/alice.png";
};

TEST(TextureStem, KeepsOnlyAsciiLettersAndDigits) {
    EXPECT_EQ(texture_stem("a1b2-C3"), "a1b2C3");
    // Letters outside ASCII are dropped byte by byte along with the dash, the underscore and the
    // space, so a stem can end up empty.
    EXPECT_EQ(texture_stem("-_é中 "), "");
    EXPECT_EQ(texture_stem("AZaz09"), "AZaz09");
}

// The first call fills the cache and the second has to ask with the stored tag. Both replies are
// equal, so the second half of the test looks at the request rather than at the image.
TEST_F(Skins, FirstCallKeepsImageAndTagAndTheSecondRevalidates) {
    auto first = skin();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->as_string(), data_url(skin_bytes));
    EXPECT_EQ(orvalis::testing::read_file_text(cached("a1b2C3-skin.png")), skin_bytes);
    const std::string tag = orvalis::testing::read_file_text(cached("a1b2C3-skin.etag"));
    ASSERT_FALSE(tag.empty());
    EXPECT_FALSE(server->requests().back().header("If-None-Match").has_value());

    // Emptying the log makes the count below cover the second call alone.
    server->clear_log();
    EXPECT_EQ(skin()->as_string(), data_url(skin_bytes));
    auto logged = server->requests();
    ASSERT_EQ(logged.size(), 1u);
    // The header is optional, and an absent one compares unequal to the tag, so this also fails
    // when nothing was sent.
    EXPECT_EQ(logged[0].header("If-None-Match"), tag);
    EXPECT_FALSE(logged[0].header("Authorization").has_value()) << "no credentials go to the image server";
}

TEST_F(Skins, ServerWithoutTagsRemovesTheTagFileAndTheNextCallSendsNone) {
    ASSERT_TRUE(skin());
    ASSERT_TRUE(fs::exists(cached("a1b2C3-skin.etag")));
    // The next call still sends the stored tag, but the answer carries none. Keeping the old tag
    // file would pair it with an image it was not issued for.
    scenario(with_faults(R"("/dl/skins/alice.png":{"etag":false})"));
    EXPECT_EQ(skin()->as_string(), data_url(skin_bytes));
    EXPECT_FALSE(fs::exists(cached("a1b2C3-skin.etag")));
    server->clear_log();
    EXPECT_EQ(skin()->as_string(), data_url(skin_bytes));
    EXPECT_FALSE(server->requests().back().header("If-None-Match").has_value());
}

TEST_F(Skins, FailuresAnswerTheCachedCopyButACutBodyAnswersNullAndKeepsBothFiles) {
    ASSERT_TRUE(skin());
    const std::string tag = orvalis::testing::read_file_text(cached("a1b2C3-skin.etag"));
    // The server's bytes now differ from the cached ones, so a reply holding skin_bytes can have
    // come from nowhere but the cache.
    orvalis::testing::write_file(dir / "dl/skins/alice.png", "new image");

    scenario(with_faults(R"("/dl/skins/alice.png":{"status":500})"));
    EXPECT_EQ(skin()->as_string(), data_url(skin_bytes));
    scenario(with_faults(R"("/dl/skins/alice.png":{"status":404})"));
    EXPECT_EQ(skin()->as_string(), data_url(skin_bytes));

    // The head arrives with a new tag, then the body stops after three bytes. Unlike an error
    // status this answers null even though a copy exists. Neither file may change: a new tag
    // beside the old image would later let a 304 confirm the wrong bytes.
    scenario(with_faults(R"("/dl/skins/alice.png":{"etag":"\"other\"","cutAfter":3})"));
    EXPECT_EQ(compact(skin()), "null");
    EXPECT_EQ(orvalis::testing::read_file_text(cached("a1b2C3-skin.png")), skin_bytes);
    EXPECT_EQ(orvalis::testing::read_file_text(cached("a1b2C3-skin.etag")), tag);

    // Here there is no status at all, and the earlier cut body must have left a copy that can
    // still be answered.
    server->stop();
    EXPECT_EQ(compact(skin()), "\"" + data_url(skin_bytes) + "\"") << "an unreachable server answers the copy";
}

TEST_F(Skins, StoredTagsAreTrimmedAndOnesThatAreNoHeaderValueNeverReachARequest) {
    ASSERT_TRUE(skin());
    const std::string tag = orvalis::testing::read_file_text(cached("a1b2C3-skin.etag"));
    // White space at both ends, line break included, must be gone before the tag is sent;
    // otherwise it would not match the server's.
    orvalis::testing::write_file(cached("a1b2C3-skin.etag"), "  " + tag + "\r\n");
    server->clear_log();
    ASSERT_TRUE(skin());
    EXPECT_EQ(server->requests().back().header("If-None-Match"), tag);

    // A control byte, DEL and a carriage return sit inside the quotes, where trimming cannot reach
    // them. Such a tag cannot be a header value, so the cached image is answered with no request.
    for (std::string bad : {std::string("\"a\x01z\""), std::string("\"a\x7fz\""), std::string("\"a\rz\"")}) {
        orvalis::testing::write_file(cached("a1b2C3-skin.etag"), bad);
        server->clear_log();
        EXPECT_EQ(skin()->as_string(), data_url(skin_bytes));
        EXPECT_TRUE(server->requests().empty());
    }
}

TEST_F(Skins, TagWithoutItsImageIsNotUsedAndNotModifiedWithoutACopyIsNull) {
    ASSERT_TRUE(skin());
    // With the image gone its tag must stay unsent, since a 304 would leave nothing to answer. The
    // call below downloads the image again.
    fs::remove(cached("a1b2C3-skin.png"));
    server->clear_log();
    EXPECT_EQ(skin()->as_string(), data_url(skin_bytes));
    EXPECT_FALSE(server->requests().back().header("If-None-Match").has_value());

    // The previous call refilled the cache, so the image is removed once more. The forced 304 then
    // comes without a tag having been sent, and null is the one answer left.
    fs::remove(cached("a1b2C3-skin.png"));
    scenario(with_faults(R"("/dl/skins/alice.png":{"status":304})"));
    EXPECT_EQ(compact(skin()), "null");
}

TEST_F(Skins, UnknownAccountAndSignedOutErrors) {
    EXPECT_EQ(compact(call("get_account_skin", json::Map{{"userId", "nobody"}})), "error: нет такого аккаунта");
    // The first error needs a signed-in state to be about the account, so the sign-out comes after
    // it.
    ASSERT_TRUE(call("auth_logout"));
    EXPECT_EQ(compact(call("get_skin_textures")), "error: нужен вход");
}

TEST_F(Skins, TexturesOfTheSignedInUser) {
    EXPECT_EQ(compact(call("get_skin_textures")),
              R"({"cape":null,"model":null,"skin":")" + data_url(skin_bytes) + R"("})");

    // A user without a skin is asked for once more; the server now gives a cape and a model only.
    orvalis::testing::write_file(dir / "dl/skins/cape.png", "cape");
    scenario(R"({"accounts":[{"username":"alice","password":"pw","user":{"userId":"u-alice","username":"alice",)"
             R"("uuid":"a1b2-C3","capeUrl":"{{base}}/dl/skins/cape.png","skinModel":"slim"}}]})");
    // The skin address is taken out of the saved session, so the command finds a user without a
    // skin and has to ask the server for that user.
    Accounts a = stored();
    a.sessions[0].session.user.skin_url.reset();
    ASSERT_TRUE(save_accounts(store_file(), *keys, a));
    server->clear_log();
    EXPECT_EQ(compact(call("get_skin_textures")),
              R"({"cape":")" + data_url("cape") + R"(","model":"slim","skin":null})");
    // The fresh user has no skin either; that is accepted as the answer and not asked for again.
    EXPECT_EQ(server->count("/api/v1/me"), 1u);
    EXPECT_TRUE(fs::exists(cached("a1b2C3-cape.png")));
}

TEST_F(Skins, ConcurrentCallsForOneTextureGiveEqualReplies) {
    // The vector gets its full size up front. Each thread writes its own element, and no element
    // moves while threads hold references to it.
    std::vector<CommandResult> got(10);
    {
        // The inner scope makes the jthread destructors join before the replies are read below.
        std::vector<std::jthread> threads;
        for (auto& g : got) threads.emplace_back([&] { g = skin(); });
    }
    for (const auto& g : got) EXPECT_EQ(compact(g), "\"" + data_url(skin_bytes) + "\"");
}

// A user stored without a skin is fetched again at /me; a token the server
// refuses there is renewed once and the fetch repeated once, and a refused
// renewal ends the session with the sign-in text.
TEST_F(Skins, ARefusedTokenAtTheUsersFetchIsRenewedOnceAndARefusedRenewalEndsTheSession) {
    // One row gives the faults to inject, the reply, the number of requests to /api/v1/me and
    // whether the session is gone afterwards.
    struct Case {
        const char* faults;
        const char* reply;
        std::size_t me_requests;
        bool expired;
    };
    // In the first row the 401 happens once: fetch, renewal, second fetch, so two requests, and
    // the user still has no skin. In the second row the renewal is refused too, so the fetch is
    // not repeated and one request remains.
    const Case cases[] = {
        {R"("/api/v1/me":{"status":401,"times":1})", R"({"cape":null,"model":null,"skin":null})", 2, false},
        {R"("/api/v1/me":{"status":401},"/api/v1/auth/refresh":{"status":401})", "error: нужен вход", 1, true},
    };
    std::string without_skin = test::scenario_with();
    const std::string skin_member = R"(,"skinUrl":"{{base}}/dl/skins/alice.png")";
    // The member text has to match the scenario exactly; if it is not found, erase throws instead
    // of leaving the skin in.
    without_skin.erase(without_skin.find(skin_member), skin_member.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        // Signing in happens under a scenario without faults, so that each row starts from a
        // working session. The faults are switched on afterwards.
        scenario(without_skin);
        ASSERT_TRUE(sign_in());
        std::string faulty = without_skin;
        faulty.insert(faulty.find(R"(,"accounts")"), std::string(R"(,"faults":{)") + c.faults + "}");
        scenario(faulty);
        server->clear_log();
        EXPECT_EQ(compact(call("get_skin_textures")), c.reply);
        EXPECT_EQ(server->count("/api/v1/auth/refresh"), 1u);
        EXPECT_EQ(server->count("/api/v1/me"), c.me_requests);
        // This comes after the counts, so a request made by get_me cannot disturb them.
        EXPECT_EQ(compact(call("get_me")) == "null", c.expired);
    }
}

}  // namespace
}  // namespace orvalis::app
