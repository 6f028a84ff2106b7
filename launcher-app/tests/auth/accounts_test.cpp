// The account and current-user commands through the command table.

#include "auth/accounts.hpp"
#include "auth_fixture.hpp"
#include "session/accounts.hpp"
#include "session/key.hpp"
#include "testing/core_error.hpp"

#include <gtest/gtest.h>

namespace orvalis::app {
namespace {

using test::SignIn;
using Op = platform::FakeCredentialStore::Op;

// bob signs in last, so he is the active account, while alice keeps index 0 in the stored list.
// The tests below depend on both.
class Accounts2 : public SignIn {
protected:
    // An ASSERT here leaves only this helper. After a failed sign-in the test is marked failed,
    // but its body still runs on.
    void sign_in_both() {
        ASSERT_TRUE(sign_in("alice"));
        // bob's password alone would stop at his second factor, so he comes in with a code from
        // the sign-in page.
        ASSERT_TRUE(call("auth_submit_code", json::Map{{"userCode", login_code("user=bob")}}));
    }
};

// One story in which each step builds on the store the step before left behind, so the order of
// the calls matters.
TEST_F(Accounts2, ListSwitchAndRemove) {
    sign_in_both();
    EXPECT_EQ(
        compact(call("list_accounts")),
        R"([{"active":false,"expired":false,"profile":null,"userId":"u-alice","username":"alice","uuid":"a1b2-C3"},)"
        R"({"active":true,"expired":false,"profile":null,"userId":"u-bob","username":"bob","uuid":"b0b"}])");
    // It reads the credential store, which may be slow to answer: off the window thread.
    EXPECT_EQ(command_table().find("list_accounts")->kind, CommandKind::Task);
    EXPECT_EQ(command_table().find("get_me")->kind, CommandKind::Task);

    auto switched = call("switch_account", json::Map{{"userId", "u-alice"}});
    EXPECT_EQ(*switched->string_at("status"), "ok");
    EXPECT_EQ(*switched->get("user")->string_at("userId"), "u-alice");
    EXPECT_EQ(stored().active, "u-alice");
    // User ids are compared with their letter case. The refused switch leaves alice active, which
    // the removal below relies on.
    EXPECT_EQ(compact(call("switch_account", json::Map{{"userId", "U-ALICE"}})), "error: нет такого аккаунта");

    EXPECT_EQ(*call("remove_account", json::Map{{"userId", "u-bob"}})->string_at("userId"), "u-alice")
        << "removing another account answers the unchanged current one";
    // alice is the only account left, so the logout has nobody to move to and answers null.
    EXPECT_EQ(compact(call("auth_logout")), "null");
    EXPECT_FALSE(fs::exists(store_file())) << "removing the last account removes the store";
    EXPECT_EQ(compact(call("list_accounts")), "[]");
    EXPECT_EQ(compact(call("get_me")), "null");
}

// bob is active when the logout comes, so he leaves the store, and the command answers with alice
// as the new current user.
TEST_F(Accounts2, LogoutMovesToTheNextFreshAccount) {
    sign_in_both();
    auto next = call("auth_logout");
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next->string_at("userId"), "u-alice");
    EXPECT_EQ(stored().sessions.size(), 1u);
}

TEST_F(Accounts2, RefreshMePicksUpServerChangesAndFallsBackToTheStoredUser) {
    ASSERT_TRUE(sign_in());
    // The server's record of the user gains a permission.
    scenario(fmt::format(
        R"({{"tokenLifetimeSec":3600,"accounts":[{{"username":"alice","password":"pw","user":)"
        R"({{"userId":"u-alice","username":"alice","uuid":"a1b2-C3","permissions":["play","beta"]}}}}]}})"));
    EXPECT_EQ(compact(call("refresh_me")),
              R"({"permissions":["play","beta"],"userId":"u-alice","username":"alice","uuid":"a1b2-C3"})");
    // get_me gives the new permission too, so refresh_me has stored the user and not just passed
    // on the server's reply.
    EXPECT_EQ(compact(call("get_me")),
              R"({"permissions":["play","beta"],"userId":"u-alice","username":"alice","uuid":"a1b2-C3"})");

    // Taken after the successful refresh, so any write made by the failing one would show as
    // changed bytes.
    const std::string before = orvalis::testing::read_file_text(store_file());
    // A 500 says nothing about the token, so the session goes on and the stored user is the
    // answer, unlike the 401 cases in the next test.
    scenario(R"({"faults":{"/api/v1/me":{"status":500}}})");
    EXPECT_EQ(compact(call("refresh_me")),
              R"({"permissions":["play","beta"],"userId":"u-alice","username":"alice","uuid":"a1b2-C3"})");
    EXPECT_EQ(orvalis::testing::read_file_text(store_file()), before);
}

// A token the server refuses at /me (a revoked session): one renewal and one
// more fetch; a refused renewal marks the account expired and gives no user.
TEST_F(Accounts2, RefreshMeOnARefusedTokenRenewsOnceAndARefusedRenewalEndsTheSession) {
    struct Case {
        // The inside of the scenario's "faults" object; the braces are added where the scenario is
        // written.
        const char* faults;
        bool user;
        // Two when the renewal worked and the fetch was repeated, one when the refused renewal
        // ended the attempt.
        std::size_t me_requests;
    };
    // In the first row only one /me request fails, so the order is 401, renewal, user. In the
    // second the renewal is refused as well, and no second fetch follows.
    const Case cases[] = {
        {R"("/api/v1/me":{"status":401,"times":1})", true, 2},
        {R"("/api/v1/me":{"status":401},"/api/v1/auth/refresh":{"status":401})", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        // Lifts the faults of the row before, so that this row's sign-in starts from a session the
        // server accepts.
        scenario(test::scenario_with(""));
        ASSERT_TRUE(sign_in());
        scenario(test::scenario_with(std::string(R"(,"faults":{)") + c.faults + "}"));
        // Drops the requests of the sign-in, so the counts below belong to refresh_me.
        server->clear_log();
        const std::string reply = compact(call("refresh_me"));
        EXPECT_EQ(reply == "null", !c.user) << reply;
        EXPECT_EQ(server->count("/api/v1/auth/refresh"), 1u);
        EXPECT_EQ(server->count("/api/v1/me"), c.me_requests);
        // The outcome must last: after a refused renewal the expired account is no current user
        // for later calls either.
        EXPECT_EQ(compact(call("get_me")) == "null", !c.user);
    }
}

TEST_F(Accounts2, RefreshedUserTouchesNothingButTheUser) {
    sign_in_both();
    Accounts a = stored();
    // alice is now both expired and not active, so a store_user that cleared the mark or switched
    // the account would be noticed below.
    a.sessions[0].expired = true;
    ASSERT_TRUE(save_accounts(store_file(), *keys, a));
    SessionUser fresh = a.sessions[0].session.user;
    fresh.permissions = {"x"};
    auto got = store_user(store_file(), *keys, fresh);
    ASSERT_TRUE(got) << got.error();
    Accounts after = stored();
    EXPECT_EQ(after.active, "u-bob");
    EXPECT_TRUE(after.sessions[0].expired);
    EXPECT_EQ(after.sessions[0].session.access_token, a.sessions[0].session.access_token);
    EXPECT_EQ(after.sessions[0].session.user, fresh);

    // The account can disappear while its user is being fetched. Storing that user must then fail,
    // or a removed account would come back.
    SessionUser gone;
    gone.user_id = "u-gone";
    EXPECT_FALSE(store_user(store_file(), *keys, gone));
    EXPECT_EQ(stored().sessions.size(), 2u) << "an account no longer stored is not added again";
}

TEST_F(Accounts2, ConfigThatIsAFileCountsAsNoStore) {
    // A plain file sits where the folder belongs. Reading and removing treat that as an empty
    // store, but a sign-in has to create the folder and so reports the obstacle.
    orvalis::testing::write_file(data / "config", "not a folder");
    EXPECT_EQ(compact(call("remove_account", json::Map{{"userId", "u-alice"}})), "null");
    EXPECT_EQ(compact(call("auth_logout")), "null");
    EXPECT_EQ(compact(call("list_accounts")), "[]");
    EXPECT_EQ(compact(sign_in()),
              "error: не удалось создать папку config: на этом месте уже есть другой файл или папка");
}

TEST_F(Accounts2, WithoutAKeyringAForeignStoreIsKeptAndRemovalsSaySo) {
    orvalis::testing::write_file(store_file(), std::string(64, 'x'));
    // With both operations failing, the key can be neither read nor newly made, so the commands
    // must report it and leave the store's bytes alone.
    keys->fail(Op::Read);
    keys->fail(Op::Write);
    EXPECT_EQ(compact(call("auth_logout")), "error: не удалось получить ключ шифрования из keychain");
    EXPECT_EQ(compact(call("remove_account", json::Map{{"userId", "u"}})),
              "error: не удалось получить ключ шифрования из keychain");
    // A store that could not be opened is no empty account list and no signed-out player.
    const std::string away =
        "error: хранилище ключей (keyring) закрыто или не отвечает: не удалось получить ключ шифрования из keychain";
    EXPECT_EQ(compact(call("list_accounts")), away);
    EXPECT_EQ(compact(call("get_me")), away);
    EXPECT_EQ(compact(sign_in()), "error: не удалось получить ключ шифрования из keychain");
    EXPECT_EQ(orvalis::testing::read_file_text(store_file()), std::string(64, 'x'));
}

TEST_F(Accounts2, UnreadableLegacyKeyEntryBlocksANewKeyOnlyWhenAStoreExists) {
    // Only the entry under the older service name fails; the current one can still be read and
    // written.
    keys->fail(Op::Read, kLegacySessionKeyService);
    ASSERT_TRUE(sign_in()) << "nothing can be orphaned without a store";
    ASSERT_TRUE(keys->get(kSessionKeyService, kSessionKeyUser).has_value());

    // The store sealed with this key stays behind. A fresh key could not open it, so the sign-in
    // has to refuse as long as the older entry is unreadable.
    keys->erase(kSessionKeyService, kSessionKeyUser);
    auto refused = sign_in();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "не удалось получить ключ шифрования из keychain");
    // The refusal must come before a key is written, or the next attempt would find that key and
    // go ahead.
    EXPECT_FALSE(keys->get(kSessionKeyService, kSessionKeyUser).has_value());

    // The older entry still cannot be read, but this file is too short to hold sealed data, so a
    // new key loses nothing.
    orvalis::testing::write_file(store_file(), std::string(12, 'x'));
    EXPECT_TRUE(sign_in()) << "12 bytes hold nothing sealed";
}

}  // namespace
}  // namespace orvalis::app
