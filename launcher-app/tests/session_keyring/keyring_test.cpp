// The credential store and the session store against a real Secret Service.
// scripts/test-keyring runs these inside a private session bus with an
// unlocked gnome-keyring in a throwaway home; anywhere else they skip, so the
// user's own keyring is never touched.

#include "platform/credential_store.hpp"
#include "session/accounts.hpp"
#include "session/key.hpp"
#include "session/store.hpp"
#include "session/store_fixture.hpp"
#include "testing/core_error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <vector>

#include <unistd.h>
#include <cstdlib>
#include <regex>
#include <string>

namespace orvalis::app {
namespace {

using namespace orvalis::app::testing;

class RealKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        const char* flag = std::getenv("ORVALIS_KEYRING_TEST");
        if (flag == nullptr || std::string(flag) != "1") GTEST_SKIP() << "runs only under scripts/test-keyring";
        keys = platform::make_system_credential_store();
    }

    void forget_key() {
        ASSERT_TRUE(keys->remove(kSessionKeyService, kSessionKeyUser));
        ASSERT_TRUE(keys->remove(kLegacySessionKeyService, kSessionKeyUser));
    }

    std::optional<std::string> stored(std::string_view service) {
        auto r = keys->read(service, kSessionKeyUser);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
        return r ? *r : std::nullopt;
    }

    std::unique_ptr<platform::CredentialStore> keys;
    TempDir dir;
    fs::path file = session_store_path(dir.path());
};

TEST_F(RealKeyring, ReadTellsAbsentFromStoredTextAndWriteReplaces) {
    const std::string service = "orvalis-keyring-test";
    const std::string user = "entry-" + std::to_string(::getpid());
    auto absent = keys->read(service, user);
    ASSERT_TRUE(absent) << absent.error().text;
    EXPECT_FALSE(absent->has_value());

    ASSERT_TRUE(keys->write(service, user, "first"));
    ASSERT_TRUE(keys->write(service, user, " second\n"));
    EXPECT_EQ(keys->read(service, user).value(), " second\n");
    EXPECT_FALSE(keys->read(service, "other-user").value().has_value()) << "entries are told apart by user";

    ASSERT_TRUE(keys->remove(service, user));
    EXPECT_FALSE(keys->read(service, user).value().has_value());
    EXPECT_TRUE(keys->remove(service, user)) << "removing an absent entry succeeds";
}

// secret-tool stores items without our schema name; writing the same pair must
// replace that entry's text, not add a second item that reads never return.
TEST_F(RealKeyring, WriteReplacesAnEntryMadeByAnotherTool) {
    const std::string service = "orvalis-keyring-test";
    const std::string user = "foreign-" + std::to_string(::getpid());
    const std::string store = "printf old | secret-tool store --label=foreign service " + service + " user " + user;
    ASSERT_EQ(std::system(store.c_str()), 0);
    ASSERT_EQ(keys->read(service, user).value(), "old");

    ASSERT_TRUE(keys->write(service, user, "new"));
    EXPECT_EQ(keys->read(service, user).value(), "new");
    const std::string lookup = "test \"$(secret-tool lookup service " + service + " user " + user + ")\" = new";
    EXPECT_EQ(std::system(lookup.c_str()), 0) << "other tools see the new text too";

    ASSERT_TRUE(keys->remove(service, user));
    EXPECT_FALSE(keys->read(service, user).value().has_value()) << "no second item was left behind";
}

TEST_F(RealKeyring, LegacyKeyMovesToThePrimaryEntry) {
    forget_key();
    ASSERT_TRUE(save_session(file, *keys, sample_session("mover")));
    const auto key = stored(kSessionKeyService);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(keys->remove(kSessionKeyService, kSessionKeyUser));
    ASSERT_TRUE(keys->write(kLegacySessionKeyService, kSessionKeyUser, *key));

    Accounts loaded = load_accounts(file, *keys);
    ASSERT_EQ(loaded.sessions.size(), 1u);
    EXPECT_EQ(loaded.active, "mover");
    EXPECT_EQ(stored(kSessionKeyService), key);
    EXPECT_FALSE(stored(kLegacySessionKeyService).has_value());
}

// Runs last (the script checks the entry it leaves with secret-tool).
TEST_F(RealKeyring, SaveCreatesALowercaseHexKeyAndTheStoreLoadsBack) {
    forget_key();
    const Accounts accounts = sample_accounts();
    ASSERT_TRUE(save_accounts(file, *keys, accounts));
    const auto key = stored(kSessionKeyService);
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(read_bytes(file).size(), 28 + write_accounts(accounts).size());
    EXPECT_EQ(load_accounts(file, *keys), accounts);

    ASSERT_TRUE(save_accounts(file, *keys, accounts));
    EXPECT_EQ(stored(kSessionKeyService), key) << "the key is created once";
}

// A locked keyring whose unlock prompt cannot be answered (here: no display)
// gives no secret; that is a failure, and the store file must survive it.
// The script runs this after checking the stored key, since it leaves the
// collection locked.
TEST_F(RealKeyring, LockedKeyringReadsAsFailureAndTheStoreFileStays) {
    forget_key();
    ASSERT_TRUE(save_session(file, *keys, sample_session("kept")));
    const std::string before = read_bytes(file);
    ASSERT_EQ(std::system("dbus-send --session --dest=org.freedesktop.secrets --type=method_call --print-reply "
                          "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
              0);

    auto read = keys->read(kSessionKeyService, kSessionKeyUser);
    EXPECT_FALSE(read.has_value()) << "a locked entry is not an absent one";
    auto removal = remove_stored_account(file, *keys, "kept");
    ASSERT_FALSE(removal.stored);
    EXPECT_EQ(core::error_text(removal.stored.error()), kKeyUnavailableText);
    EXPECT_EQ(core::error_text(save_session(file, *keys, sample_session("other")).error()), kKeyUnavailableText);
    EXPECT_EQ(read_bytes(file), before);
}

// A locked keyring with a prompter on a display: its unlock prompt stays
// for as long as the player takes (here longer than the bound on every other
// call to the service), and the read then gives the entry. The player's
// answer is typed into the real prompter. Run by scripts/test-keyring with
// ORVALIS_KEYRING_PROMPT_DISPLAY after the locked-keyring test above, whose
// session key it reads; it leaves the collection unlocked.
TEST_F(RealKeyring, LockedKeyringWaitsForThePlayerAtItsPrompt) {
    const char* display = std::getenv("ORVALIS_KEYRING_PROMPT_DISPLAY");
    const char* password = std::getenv("ORVALIS_KEYRING_PASSWORD");
    if (display == nullptr || password == nullptr) GTEST_SKIP() << "needs a display with the keyring's prompter";
    ASSERT_EQ(std::system("dbus-send --session --dest=org.freedesktop.secrets --type=method_call --print-reply "
                          "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
              0);
    std::mutex mutex;
    std::vector<platform::UnlockStage> stages;
    platform::set_unlock_listener([&](platform::UnlockStage stage) {
        std::scoped_lock lock(mutex);
        stages.push_back(stage);
    });
    auto reading = std::async(std::launch::async, [&] { return keys->read(kSessionKeyService, kSessionKeyUser); });
    // The player takes their time: longer than any call to the service is otherwise allowed.
    const std::string find =
        fmt::format("DISPLAY={} xdotool search --sync --onlyvisible --name 'Unlock' | head -1", display);
    std::string window;
    if (FILE* out = ::popen(find.c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, out) != nullptr) window = line;
        ::pclose(out);
    }
    while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
    ASSERT_FALSE(window.empty()) << "no unlock prompt on " << display;
    EXPECT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::timeout)
        << "the read gave up on the player";
    ASSERT_EQ(std::system(fmt::format("DISPLAY={0} xdotool windowfocus --sync {1} type --delay 30 '{2}' && "
                                      "DISPLAY={0} xdotool key --window {1} Return",
                                      display, window, password)
                              .c_str()),
              0);
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto read = reading.get();
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_TRUE(std::regex_match(read->value_or(""), std::regex("[0-9a-f]{64}"))) << "the session key";
    platform::set_unlock_listener({});
    EXPECT_EQ(stages,
              (std::vector<platform::UnlockStage>{platform::UnlockStage::Prompting, platform::UnlockStage::Unlocked}));
}

}  // namespace
}  // namespace orvalis::app
