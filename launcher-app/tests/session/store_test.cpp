/*
 * Checks the encrypted session file and the handling of its key, from the exact bytes on disk to
 * each way that reading or saving can fail. Loading looks at the file first, then the key, then
 * the decryption and finally the JSON, and read_store reports the stage at which it stopped. Two
 * outcomes are kept apart throughout: unreadable contents load as empty and may be overwritten,
 * while an unusable key makes saves fail so that the file survives. Tests seed a good file,
 * disturb the file or the credential store, and then check accounts, key entries and raw bytes.
 */
#include "session/store.hpp"

#include "json/writer.hpp"
#include "platform/fake/credential_store_fake.hpp"
#include "session/key.hpp"
#include "session/records.hpp"
#include "session/store_fixture.hpp"
#include "testing/core_error.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

using namespace orvalis::app::testing;
using Op = platform::FakeCredentialStore::Op;

// Each test starts with an empty folder and an empty credential store, so its first successful
// save also creates the key, unless the test has set one.
class SessionStoreFile : public ::testing::Test {
protected:
    std::optional<std::string> primary() const { return keys.get(kSessionKeyService, kSessionKeyUser); }
    std::optional<std::string> legacy() const { return keys.get(kLegacySessionKeyService, kSessionKeyUser); }
    void save_sample() { ASSERT_TRUE(save_accounts(file, keys, sample_accounts())); }

    TempDir dir;
    fs::path file = session_store_path(dir.path());
    platform::FakeCredentialStore keys;
};

TEST_F(SessionStoreFile, PathIsConfigSessionBinUnderDataDir) {
    EXPECT_EQ(session_store_path("/data"), fs::path("/data/config/session.bin"));
}

TEST_F(SessionStoreFile, SaveLaysOutNonceCiphertextTagOfCompactJson) {
    save_sample();
    const std::string bytes = read_bytes(file);
    const std::string plain = write_accounts(sample_accounts());
    // GCM ciphertext is as long as its plaintext, so the file is larger by the 12-byte nonce and
    // the 16-byte tag.
    EXPECT_EQ(bytes.size(), 28 + plain.size());

    ASSERT_TRUE(primary().has_value());
    EXPECT_TRUE(std::regex_match(*primary(), std::regex("[0-9a-f]{64}")));
    // Decrypts with the fixture's own code, so an error shared by the store's saving and loading
    // would still show.
    auto opened = open_file_bytes(bytes, *key_of(*primary()));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plain);
    EXPECT_EQ(load_accounts(file, keys), sample_accounts());

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(SessionStoreFile, TwoSavesDifferBytewiseButLoadEqual) {
    save_sample();
    const std::string first = read_bytes(file);
    save_sample();
    const std::string second = read_bytes(file);
    EXPECT_EQ(first.size(), second.size());
    EXPECT_NE(first.substr(0, 12), second.substr(0, 12)) << "a fresh nonce each save";
    EXPECT_NE(first, second);
    EXPECT_EQ(load_accounts(file, keys), sample_accounts());
    // The nonce is read from the file itself, so an earlier save stays readable as long as the key
    // is the same.
    write_bytes(file, first);
    EXPECT_EQ(load_accounts(file, keys), sample_accounts());
}

TEST_F(SessionStoreFile, AnyFlippedByteLoadsEmptyAndTheNextSaveReplacesIt) {
    save_sample();
    const std::string good = read_bytes(file);
    const std::string key = *primary();
    // The loop covers nonce, ciphertext and tag. A change in any of them must fail the tag check,
    // so no partly decrypted accounts may come through.
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        write_bytes(file, bad);
        EXPECT_EQ(load_accounts(file, keys), Accounts{}) << "byte " << i;
        EXPECT_EQ(read_bytes(file), bad) << "a load never rewrites the file";
    }
    Accounts next;
    next.sessions.push_back({sample_session("u9"), false});
    next.active = "u9";
    ASSERT_TRUE(save_accounts(file, keys, next));
    EXPECT_EQ(load_accounts(file, keys), next);
    EXPECT_EQ(primary(), key) << "the key stays the same";
}

TEST_F(SessionStoreFile, TruncatedOrForeignFileLoadsEmpty) {
    save_sample();
    const std::string good = read_bytes(file);
    // Lengths 0 and 12 end before the key is needed, and 13 and 27 cannot hold both nonce and tag.
    // At 28 the sizes fit, but the last 16 bytes are really ciphertext, so the tag check fails;
    // dropping just the final byte shifts the tag in the same way.
    for (std::size_t len :
         {std::size_t{0}, std::size_t{12}, std::size_t{13}, std::size_t{27}, std::size_t{28}, good.size() - 1}) {
        write_bytes(file, good.substr(0, len));
        EXPECT_EQ(load_accounts(file, keys), Accounts{}) << len;
    }
    write_bytes(file, std::string(200, 'x'));
    EXPECT_EQ(load_accounts(file, keys), Accounts{});
}

TEST_F(SessionStoreFile, FileOfTwelveBytesOrFewerLoadsEmptyWithoutAskingTheCredentialStore) {
    save_sample();
    // The fault works as a tripwire: if a short file led to a key lookup, the state would be
    // KeyUnusable and not TooShort.
    keys.fail(Op::Read);
    for (std::size_t len : {0, 1, 12}) {
        write_bytes(file, std::string(len, '\x01'));
        const std::size_t before = keys.calls();
        EXPECT_EQ(read_store(file, keys).state, StoreState::TooShort);
        EXPECT_EQ(keys.calls(), before) << len;
    }
    write_bytes(file, std::string(13, '\x01'));
    EXPECT_EQ(read_store(file, keys).state, StoreState::KeyUnusable) << "13 bytes look the key up";
}

// A valid 28-byte file: decryption succeeds, but the resulting empty text is no JSON document.
TEST_F(SessionStoreFile, SealedEmptyPlaintextLoadsEmpty) {
    save_sample();
    write_bytes(file, seal_bytes("", *key_of(*primary())));
    EXPECT_EQ(read_bytes(file).size(), 28u);
    EXPECT_EQ(load_accounts(file, keys), Accounts{});
}

TEST_F(SessionStoreFile, MissingFileLoadsEmpty) {
    EXPECT_EQ(read_store(file, keys).state, StoreState::Missing);
    EXPECT_EQ(load_accounts(file, keys), Accounts{});
    // The missing file is noticed before the credential store is asked.
    EXPECT_EQ(keys.calls(), 0u);
}

// A file may hold one bare session instead of an accounts object. It is read as a list of one
// unexpired account whose user is active. The conversion takes place in memory; loading leaves the
// bytes as they were.
TEST_F(SessionStoreFile, SingleSessionDocumentLoadsAsOneActiveAccountAndIsNotRewritten) {
    save_sample();
    Session s = sample_session("legacy-user");
    const std::string bytes = seal_bytes(json::write_compact(to_json(s)), *key_of(*primary()));
    write_bytes(file, bytes);
    auto read = read_store(file, keys);
    EXPECT_EQ(read.state, StoreState::LoadedSession);
    Accounts expected;
    expected.active = "legacy-user";
    expected.sessions.push_back({s, false});
    EXPECT_EQ(read.accounts, expected);
    EXPECT_EQ(read_bytes(file), bytes);
}

TEST_F(SessionStoreFile, PlaintextOfNeitherFormLoadsEmpty) {
    save_sample();
    // All four texts decrypt correctly, so the failure is in the document and must be reported as
    // NotADocument. The last one is a valid accounts object followed by extra text.
    for (const char* plain : {"{\"active\":null}", "[]", "not json", "{\"active\":null,\"sessions\":[]} x"}) {
        write_bytes(file, seal_bytes(plain, *key_of(*primary())));
        auto read = read_store(file, keys);
        EXPECT_EQ(read.state, StoreState::NotADocument) << plain;
        EXPECT_EQ(read.accounts, Accounts{});
    }
}

TEST_F(SessionStoreFile, KeyTextsInUpperCaseOrWithSurroundingWhitespaceAreAccepted) {
    save_sample();
    const std::string key = *primary();
    std::string upper = key;
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The last text is wrapped in a no-break space and an ideographic space. Both take several
    // bytes in UTF-8, so trimming has to recognise Unicode whitespace and not just single ASCII
    // characters.
    for (const std::string& text :
         {upper, "  " + key + "  ", key + "\n", "\t\r\n" + upper + " \n", "\u00a0" + key + "\u3000"}) {
        keys.set(kSessionKeyService, kSessionKeyUser, text);
        EXPECT_EQ(load_accounts(file, keys), sample_accounts()) << text;
        ASSERT_TRUE(save_accounts(file, keys, sample_accounts())) << text;
        EXPECT_EQ(primary(), text) << "an accepted text is kept as it is";
    }
}

TEST_F(SessionStoreFile, MalformedKeyTextMakesLoadsEmptyAndSavesFailAndStaysUnchanged) {
    save_sample();
    const std::string key = *primary();
    const std::string good_file = read_bytes(file);
    // Key text must be 64 hex digits after trimming: 62 digits give 31 bytes, 66 give 33, and 63
    // is an odd count. A space in the middle is not trimmed away. An entry of spaces alone counts
    // as a bad key, not as a missing one.
    const std::string texts[] = {key.substr(0, 62),
                                 key + "ab",
                                 key.substr(0, 63),
                                 "g" + key.substr(1),
                                 key.substr(0, 32) + " " + key.substr(32),
                                 "",
                                 "   "};
    for (const std::string& text : texts) {
        keys.set(kSessionKeyService, kSessionKeyUser, text);
        EXPECT_EQ(load_accounts(file, keys), Accounts{}) << text;
        // Putting a new key in place of the bad text would make the existing file unreadable for
        // good, so the save fails and both the entry and the file stay unchanged.
        auto saved = save_accounts(file, keys, sample_accounts());
        ASSERT_FALSE(saved) << text;
        EXPECT_EQ(core::error_text(saved.error()), "не удалось получить ключ шифрования из keychain");
        EXPECT_EQ(primary(), text);
        EXPECT_EQ(read_bytes(file), good_file);
    }
}

TEST_F(SessionStoreFile, LegacyKeyMovesToPrimaryOnFirstLoad) {
    save_sample();
    const std::string key = *primary();
    keys.erase(kSessionKeyService, kSessionKeyUser);
    // The spaces around the key show that the move copies the raw text; trimming happens only when
    // the key is used.
    keys.set(kLegacySessionKeyService, kSessionKeyUser, " " + key + "\n");
    EXPECT_EQ(load_accounts(file, keys), sample_accounts());
    EXPECT_EQ(primary(), " " + key + "\n") << "copied unchanged";
    EXPECT_FALSE(legacy().has_value());
    EXPECT_EQ(load_accounts(file, keys), sample_accounts());
}

// The move does not look at the text first. The bad entry arrives in the primary place, and from
// then on it blocks saves like any other malformed key.
TEST_F(SessionStoreFile, MalformedLegacyTextIsStillMovedButGivesNoKey) {
    save_sample();
    const std::string good_file = read_bytes(file);
    keys.erase(kSessionKeyService, kSessionKeyUser);
    keys.set(kLegacySessionKeyService, kSessionKeyUser, "not-a-key");
    EXPECT_EQ(load_accounts(file, keys), Accounts{});
    EXPECT_EQ(primary(), "not-a-key");
    EXPECT_FALSE(legacy().has_value());
    EXPECT_EQ(core::error_text(save_accounts(file, keys, sample_accounts()).error()), kKeyUnavailableText);
    EXPECT_EQ(read_bytes(file), good_file);
}

TEST_F(SessionStoreFile, FailedLegacyCopyKeepsLegacyEntryAndRetriesLater) {
    save_sample();
    const std::string key = *primary();
    keys.erase(kSessionKeyService, kSessionKeyUser);
    keys.set(kLegacySessionKeyService, kSessionKeyUser, key);
    // Only writes to the primary service fail. The copy comes before the deletion, so the legacy
    // entry must survive, and until the copy succeeds its key is not used even though it can be
    // read.
    keys.fail(Op::Write, kSessionKeyService);
    EXPECT_EQ(load_accounts(file, keys), Accounts{});
    EXPECT_EQ(core::error_text(save_accounts(file, keys, sample_accounts()).error()), kKeyUnavailableText);
    EXPECT_EQ(legacy(), key);
    EXPECT_FALSE(primary().has_value());
    keys.clear_faults();
    EXPECT_EQ(load_accounts(file, keys), sample_accounts());
    EXPECT_EQ(primary(), key);
    EXPECT_FALSE(legacy().has_value());
}

TEST_F(SessionStoreFile, FailedLegacyDeletionIsIgnored) {
    save_sample();
    const std::string key = *primary();
    keys.erase(kSessionKeyService, kSessionKeyUser);
    keys.set(kLegacySessionKeyService, kSessionKeyUser, key);
    // The copy is already in place when the deletion fails, so the load still has its key and need
    // not report anything.
    keys.fail(Op::Remove, kLegacySessionKeyService);
    EXPECT_EQ(load_accounts(file, keys), sample_accounts());
    EXPECT_EQ(primary(), key);
}

TEST_F(SessionStoreFile, NoKeyAnywhereLoadsEmptyWithoutCreatingOneAndFirstSaveCreatesIt) {
    // 100 bytes is long enough to reach the key lookup. Loading must report NoKey without writing
    // one; a key is created when something is saved, and that save also replaces the unreadable
    // file.
    write_bytes(file, std::string(100, '\x05'));
    EXPECT_EQ(read_store(file, keys).state, StoreState::NoKey);
    EXPECT_EQ(keys.size(), 0u);
    EXPECT_EQ(keys.calls(Op::Write), 0u);
    save_sample();
    ASSERT_TRUE(primary().has_value());
    EXPECT_TRUE(std::regex_match(*primary(), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(load_accounts(file, keys), sample_accounts());
}

TEST_F(SessionStoreFile, CredentialStoreFailureLoadsEmptyAndSaveFailsLeavingFile) {
    save_sample();
    const std::string good_file = read_bytes(file);
    keys.fail(Op::Read);
    EXPECT_EQ(read_store(file, keys).state, StoreState::KeyUnusable);
    // Even an empty list is refused, since saving it would need the key and would overwrite
    // accounts that cannot be seen now.
    auto saved = save_accounts(file, keys, Accounts{});
    EXPECT_EQ(core::error_text(saved.error()), kKeyUnavailableText);
    EXPECT_EQ(read_bytes(file), good_file);
}

// A legacy entry that cannot be read may hold the key the file was sealed
// under; creating a new key instead would orphan it.
TEST_F(SessionStoreFile, UnreadableLegacyEntryCreatesNoNewKey) {
    save_sample();
    const std::string good_file = read_bytes(file);
    keys.erase(kSessionKeyService, kSessionKeyUser);
    // The primary entry is merely missing, but the legacy one fails to read, so the state must be
    // KeyUnusable and not NoKey.
    keys.fail(Op::Read, kLegacySessionKeyService);
    EXPECT_EQ(read_store(file, keys).state, StoreState::KeyUnusable);
    EXPECT_EQ(core::error_text(save_accounts(file, keys, Accounts{}).error()), kKeyUnavailableText);
    EXPECT_FALSE(primary().has_value());
    EXPECT_EQ(read_bytes(file), good_file);
}

TEST_F(SessionStoreFile, NewKeyThatCannotBeWrittenFailsTheSave) {
    // The new key must be stored before the file is written; otherwise the file would be sealed
    // under a key that nobody kept.
    keys.fail(Op::Write);
    EXPECT_EQ(core::error_text(save_accounts(file, keys, sample_accounts()).error()), kKeyUnavailableText);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SessionStoreFile, SaveCreatesMissingFolders) {
    fs::path deep = session_store_path(dir.path() / "a" / "b");
    ASSERT_TRUE(save_accounts(deep, keys, sample_accounts()));
    EXPECT_EQ(load_accounts(deep, keys), sample_accounts());
}

TEST_F(SessionStoreFile, FolderThatCannotBeCreatedFailsWithTheOsText) {
    // A plain file occupies the folder's name, so creating the folder fails and the error text
    // names the path relative to the data folder.
    write_bytes(dir.path() / "config", "a file where the folder should be");
    auto saved = save_accounts(file, keys, sample_accounts());
    ASSERT_FALSE(saved);
    EXPECT_EQ(core::error_text(saved.error()),
              "не удалось создать папку config: на этом месте уже есть другой файл или папка");
}

TEST_F(SessionStoreFile, FailedRenameLeavesPreviousFileAndNoTemporaryFile) {
    // A non-empty folder in the file's place makes the rename fail.
    fs::create_directories(file / "occupied");
    auto saved = save_accounts(file, keys, sample_accounts());
    ASSERT_FALSE(saved);
    EXPECT_EQ(core::error_text(saved.error()), "не удалось записать config/session.bin: на этом месте папка");
    EXPECT_TRUE(fs::is_directory(file / "occupied"));
    // The one remaining entry is the blocking folder, so the temporary file was removed after the
    // failed rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(SessionStoreFile, FileSealedUnderAnotherKeyLoadsEmpty) {
    save_sample();
    // Sixty-four sevens are valid hex and are accepted as a key, so the failure shows up at the
    // tag check as Undecryptable and not as KeyUnusable.
    keys.set(kSessionKeyService, kSessionKeyUser, std::string(64, '7'));
    EXPECT_EQ(read_store(file, keys).state, StoreState::Undecryptable);
}

// If finding no key and writing one were not a single locked step, several threads could each
// store their own key, leaving the file sealed under one that had been overwritten. A single write
// and a successful load rule that out.
TEST_F(SessionStoreFile, ConcurrentFirstSavesCreateOneKey) {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { EXPECT_TRUE(save_accounts(file, keys, sample_accounts())); });
    // Joins all threads, so the write count is final when it is checked.
    threads.clear();
    EXPECT_EQ(keys.calls(Op::Write), 1u);
    EXPECT_EQ(load_accounts(file, keys), sample_accounts());
}

}  // namespace
}  // namespace orvalis::app
