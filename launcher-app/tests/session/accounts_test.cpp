/*
 * Runs sign-in, account removal and sign-out against a real store file in a temporary folder, with
 * a fake credential store holding the encryption key. A typical test seeds the file through the
 * fixture, performs one operation and then checks both the returned accounts and what a fresh load
 * sees. Many tests also compare the raw file bytes. Every save uses a new nonce, so identical
 * bytes prove that nothing was written, which a comparison of loaded accounts could not show.
 */
#include "session/accounts.hpp"

#include "platform/fake/credential_store_fake.hpp"
#include "session/key.hpp"
#include "session/store.hpp"
#include "session/store_fixture.hpp"
#include "testing/core_error.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

using namespace orvalis::app::testing;
using Op = platform::FakeCredentialStore::Op;

// Fills the list directly, so it can build states that save_session would not produce: repeated
// ids, or an active id that matches no entry.
Accounts accounts_of(std::initializer_list<std::pair<const char*, bool>> entries, std::optional<std::string> active) {
    Accounts a;
    for (auto [id, expired] : entries) a.sessions.push_back({sample_session(id), expired});
    a.active = std::move(active);
    return a;
}

// Keeps stored order and repeats, so comparing the result checks the position of accounts as well
// as their presence.
std::vector<std::string> ids(const Accounts& a) {
    std::vector<std::string> out;
    for (const auto& e : a.sessions) out.push_back(e.session.user.user_id);
    return out;
}

class AccountStore : public ::testing::Test {
protected:
    // Writes the list as given, without the first-match replacement that save_session does, which
    // is how tests get duplicate ids into the file. A failed ASSERT here leaves only this helper;
    // the calling test goes on.
    void store(const Accounts& a) { ASSERT_TRUE(save_accounts(file, keys, a)); }
    Accounts load() { return load_accounts(file, keys); }

    TempDir dir;
    // Initialised from dir, so dir has to stay declared above it.
    fs::path file = session_store_path(dir.path());
    platform::FakeCredentialStore keys;
};

TEST(AccountLimit, TextNamesTheLimit) {
    EXPECT_EQ(account_limit_text(), "на устройстве уже 5 аккаунтов — удалите один, чтобы добавить новый");
}

TEST_F(AccountStore, SaveSessionAppendsAndMakesActive) {
    ASSERT_TRUE(save_session(file, keys, sample_session("a")));
    ASSERT_TRUE(save_session(file, keys, sample_session("b")));
    Accounts a = load();
    EXPECT_EQ(ids(a), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a.active, "b");
}

TEST_F(AccountStore, SixthAccountIsRefusedWithTheLimitTextEvenWhenAllAreExpired) {
    // All five are expired, so the refusal shows that expired accounts count towards the limit and
    // are not pushed out to make room.
    store(accounts_of({{"a", true}, {"b", true}, {"c", true}, {"d", true}, {"e", true}}, "c"));
    const std::string before = read_bytes(file);
    auto saved = save_session(file, keys, sample_session("f"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(core::error_text(saved.error()), "на устройстве уже 5 аккаунтов — удалите один, чтобы добавить новый");
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_EQ(load().active, "c");
}

// A profile is taken as the server sends it; one nested close to the reader's
// limit is fine alone but too deep once wrapped in the store's own records.
TEST_F(AccountStore, AccountThatWouldNotReadBackIsRefusedAndTheOthersStay) {
    ASSERT_TRUE(save_session(file, keys, sample_session("a")));
    const std::string before = read_bytes(file);
    // Alone, the user object plus 124 arrays is 125 levels deep and must parse. In the store it
    // sits inside the accounts object, the sessions list, the entry, the session and the user,
    // giving 5 + 124 = 129 levels, which must be refused. If the record nesting or the reader's
    // limit changes, this number has to be chosen again.
    const int depth = 124;
    auto user = parse_session_user(R"({"userId":"b","username":"n","uuid":"x","profile":)" + std::string(depth, '[') +
                                   std::string(depth, ']') + "}");
    ASSERT_TRUE(user) << user.error().text();
    Session deep = sample_session("b");
    deep.user = *user;

    auto saved = save_session(file, keys, deep);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(core::error_text(saved.error()).starts_with("аккаунты не сохранены: запись не читается обратно: "))
        << saved.error();
    EXPECT_EQ(read_bytes(file), before);
    // A refused save must leave the store usable: the next account is appended after "a", and no
    // trace of "b" remains.
    ASSERT_TRUE(save_session(file, keys, sample_session("c")));
    EXPECT_EQ(ids(load()), (std::vector<std::string>{"a", "c"}));
}

// A known user id is replaced where it stands, so the limit does not apply even with five accounts
// stored. "c" stays at index 2, loses its expired mark and takes over as active from "a".
TEST_F(AccountStore, ReplacingOneOfFiveKeepsItsPlaceClearsExpiredAndMakesItActive) {
    store(accounts_of({{"a", false}, {"b", false}, {"c", true}, {"d", false}, {"e", false}}, "a"));
    Session renewed = sample_session("c", "new-access");
    ASSERT_TRUE(save_session(file, keys, renewed));
    Accounts a = load();
    EXPECT_EQ(ids(a), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(a.sessions[2].session, renewed);
    EXPECT_FALSE(a.sessions[2].expired);
    EXPECT_EQ(a.active, "c");
}

// Saving touches the first entry with a matching id, while removal drops every match. After the
// save, index 0 holds "fresh" and index 2 still has the default token and its expired mark;
// removing "a" then leaves only "b".
TEST_F(AccountStore, DuplicateUserIdsSaveReplacesFirstAndRemoveDropsBoth) {
    store(accounts_of({{"a", true}, {"b", false}, {"a", true}}, "b"));
    ASSERT_TRUE(save_session(file, keys, sample_session("a", "fresh")));
    Accounts a = load();
    EXPECT_EQ(a.sessions[0].session.access_token, "fresh");
    EXPECT_FALSE(a.sessions[0].expired);
    EXPECT_TRUE(a.sessions[2].expired);
    EXPECT_EQ(a.sessions[2].session.access_token, "access-1");

    auto removal = remove_stored_account(file, keys, "a");
    EXPECT_TRUE(removal.stored);
    EXPECT_EQ(ids(removal.accounts), (std::vector<std::string>{"b"}));
    EXPECT_EQ(load(), removal.accounts);
}

TEST_F(AccountStore, DamagedStoreIsReplacedByTheNewAccountAlone) {
    store(accounts_of({{"a", false}}, "a"));
    std::string bytes = read_bytes(file);
    // Byte 20 lies behind the 12-byte nonce, in the ciphertext, so one changed bit is enough to
    // make the tag check fail. A file that fails this way counts as lost and gives way to the new
    // account, unlike a file whose key cannot be obtained.
    bytes[20] = static_cast<char>(bytes[20] ^ 0x10);
    write_bytes(file, bytes);
    ASSERT_TRUE(save_session(file, keys, sample_session("z")));
    EXPECT_EQ(ids(load()), (std::vector<std::string>{"z"}));
}

// One removal: the accounts stored beforehand, the id to remove, and the ids and active account
// expected afterwards.
struct ActiveCase {
    const char* name;
    Accounts before;
    const char* remove;
    std::vector<std::string> remaining;
    std::optional<std::string> active;
};

// A new active account is chosen when the removed id equals the active id: the first unexpired
// entry in stored order, or the first entry if all are expired. With "a" removed from a, b
// (expired), c, the choice skips "b" and lands on "c". The comparison is with the active id and
// not with the entries, so removing "ghost" removes nobody but still moves the active mark to "b".
// With no active account, none is chosen.
TEST_F(AccountStore, RemovalChoosesTheNextActiveAccount) {
    const ActiveCase cases[] = {
        {"first fresh after expired",
         accounts_of({{"a", false}, {"b", true}, {"c", false}}, "a"),
         "a",
         {"b", "c"},
         "c"},
        {"all expired: first", accounts_of({{"a", false}, {"b", true}, {"c", true}}, "a"), "a", {"b", "c"}, "b"},
        {"other account: unchanged", accounts_of({{"a", false}, {"b", false}}, "a"), "b", {"a"}, "a"},
        {"no active: stays none", accounts_of({{"a", false}, {"b", false}}, std::nullopt), "a", {"b"}, std::nullopt},
        {"unknown id: rewritten as is", accounts_of({{"a", false}}, "a"), "zz", {"a"}, "a"},
        {"active names no entry", accounts_of({{"a", true}, {"b", false}}, "ghost"), "ghost", {"a", "b"}, "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.before);
        const std::string before = read_bytes(file);
        auto removal = remove_stored_account(file, keys, c.remove);
        EXPECT_TRUE(removal.stored);
        EXPECT_EQ(ids(removal.accounts), c.remaining);
        EXPECT_EQ(removal.accounts.active, c.active);
        EXPECT_EQ(load(), removal.accounts);
        EXPECT_NE(read_bytes(file), before) << "the store is written again under a new nonce";
    }
}

TEST_F(AccountStore, RemovingTheLastAccountDeletesTheFileAndKeepsTheKey) {
    store(accounts_of({{"a", false}}, "a"));
    // Emptying the list deletes the file instead of writing an empty document. The key is left in
    // the credential store and must be the same one before and after.
    const auto key = keys.get(kSessionKeyService, kSessionKeyUser);
    auto removal = remove_stored_account(file, keys, "a");
    EXPECT_TRUE(removal.stored);
    EXPECT_EQ(removal.accounts, Accounts{});
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(load(), Accounts{});
    EXPECT_EQ(keys.get(kSessionKeyService, kSessionKeyUser), key);
}

TEST_F(AccountStore, RemovingFromAMissingStoreIsNoError) {
    // With no file there is nothing to remove, which counts as success; the call must not create a
    // file for an empty list either.
    auto removal = remove_stored_account(file, keys, "a");
    EXPECT_TRUE(removal.stored);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AccountStore, FailingCredentialStoreNeverDeletesOrOverwritesTheFile) {
    store(accounts_of({{"a", false}}, "a"));
    const std::string before = read_bytes(file);
    // With the key out of reach the file's contents are unknown, so removal, sign-out and saving
    // must each report the failure and leave the bytes alone.
    keys.fail(Op::Read);

    auto removal = remove_stored_account(file, keys, "a");
    ASSERT_FALSE(removal.stored);
    EXPECT_EQ(core::error_text(removal.stored.error()), "не удалось получить ключ шифрования из keychain");
    EXPECT_EQ(read_bytes(file), before);

    auto logout = remove_active_account(file, keys);
    EXPECT_EQ(core::error_text(logout.stored.error()), kKeyUnavailableText);
    EXPECT_EQ(read_bytes(file), before);

    EXPECT_EQ(core::error_text(save_session(file, keys, sample_session("b")).error()), kKeyUnavailableText);
    EXPECT_EQ(read_bytes(file), before);

    // Once the key can be read again the old account loads, which shows that the key was not
    // replaced during the failure.
    keys.clear_faults();
    EXPECT_EQ(ids(load()), (std::vector<std::string>{"a"}));
}

// The credential store may answer again between the load and the save; a
// store that could not be read then must still not be replaced.
TEST_F(AccountStore, CredentialStoreThatRecoversMidSequenceStillKeepsTheFile) {
    store(accounts_of({{"a", false}}, "a"));
    const std::string before = read_bytes(file);
    keys.fail(Op::Read);
    std::scoped_lock lock(session_store_lock());
    // KeyUnusable says that the contents are unknown, not that they are damaged. The file may
    // still hold good accounts, so the save that follows has to refuse.
    EXPECT_EQ(read_store(file, keys).state, StoreState::KeyUnusable);
    EXPECT_FALSE(save_session(file, keys, sample_session("b")));
    EXPECT_EQ(read_bytes(file), before);
}

TEST_F(AccountStore, UnreadableFileIsNeitherOverwrittenNorDeleted) {
    fs::create_directories(file);  // a folder in the file's place cannot be read
    auto saved = save_session(file, keys, sample_session("a"));
    ASSERT_FALSE(saved);
    // Only the start of the system error part is matched, because the number after it depends on
    // the platform.
    EXPECT_NE(core::error_text(saved.error()).find("(os error"), std::string::npos) << saved.error();
    auto removal = remove_stored_account(file, keys, "a");
    EXPECT_FALSE(removal.stored);
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(AccountStore, SignOutRemovesTheActiveAccountOnly) {
    store(accounts_of({{"a", false}, {"b", false}}, "b"));
    auto removal = remove_active_account(file, keys);
    EXPECT_TRUE(removal.stored);
    EXPECT_EQ(ids(removal.accounts), (std::vector<std::string>{"a"}));
    EXPECT_EQ(removal.accounts.active, "a");
}

// Without an active account sign-out returns the stored list and skips the write. Removing an
// unknown id by name, in contrast, does write the file again.
TEST_F(AccountStore, SignOutWithoutActiveAccountChangesNothing) {
    store(accounts_of({{"a", false}}, std::nullopt));
    const std::string before = read_bytes(file);
    auto removal = remove_active_account(file, keys);
    EXPECT_TRUE(removal.stored);
    EXPECT_EQ(ids(removal.accounts), (std::vector<std::string>{"a"}));
    EXPECT_EQ(read_bytes(file), before);
}

TEST_F(AccountStore, ConcurrentSignInsAllLandWithinTheLimit) {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 7; ++i)
        threads.emplace_back([&, i] { (void)save_session(file, keys, sample_session("user" + std::to_string(i))); });
    // Destroying a jthread joins it, so all saves have finished before the load below.
    threads.clear();
    Accounts a = load();
    EXPECT_EQ(a.sessions.size(), kMaxAccounts) << "no save lost another's account, none went past the limit";
    EXPECT_EQ(keys.calls(Op::Write), 1u) << "one key";
}

// The lookup stops at the first matching id even if that entry is expired and a later one is not:
// with "b" at indexes 1 and 2 it returns index 1. The result points into the sessions list, so
// changing the list can invalidate it. An active id without an entry gives null, as does no active
// id.
TEST(ActiveAccount, IsTheFirstEntryOfTheActiveUser) {
    Accounts a = accounts_of({{"a", false}, {"b", true}, {"b", false}}, "b");
    ASSERT_NE(active_account(a), nullptr);
    EXPECT_EQ(active_account(a), &a.sessions[1]);
    a.active = "ghost";
    EXPECT_EQ(active_account(a), nullptr);
    a.active.reset();
    EXPECT_EQ(active_account(a), nullptr);
}

}  // namespace
}  // namespace orvalis::app
