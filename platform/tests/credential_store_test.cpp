/*
 * Checks the fake credential store that stands in for the real one, then the real one in a single
 * failure case. A read has three outcomes: an error, success without a text, and success with the
 * text; the tests keep the first two strictly apart. In the fake, set and get reach the held text
 * directly, past the faults put on the operations, so a test can tell a refused call from a
 * changed entry.
 */
#include "platform/credential_store.hpp"
#include "platform/fake/credential_store_fake.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

namespace orvalis::platform {
namespace {

using Op = FakeCredentialStore::Op;

TEST(FakeCredentialStore, MissingEntryReadsAsAbsentNotFailure) {
    FakeCredentialStore store;
    auto r = store.read("svc", "user");
    // The outer has_value says that the read itself worked, the inner one whether there was an
    // entry.
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
}

TEST(FakeCredentialStore, WriteReplacesAndRemoveDeletesOnlyThatPair) {
    FakeCredentialStore store;
    ASSERT_TRUE(store.write("svc", "user", "one"));
    ASSERT_TRUE(store.write("svc", "user", "two"));
    // The same user under another service: its text must outlive the removal below, so the user
    // name alone cannot be the key.
    ASSERT_TRUE(store.write("other", "user", "three"));
    EXPECT_EQ(store.read("svc", "user").value(), "two");
    ASSERT_TRUE(store.remove("svc", "user"));
    EXPECT_FALSE(store.read("svc", "user").value().has_value());
    EXPECT_EQ(store.read("other", "user").value(), "three");
    EXPECT_TRUE(store.remove("svc", "user")) << "removing an absent entry succeeds";
}

TEST(FakeCredentialStore, FaultForOneServiceLeavesOthersWorking) {
    FakeCredentialStore store;
    store.set("a", "u", "x");
    store.set("b", "u", "y");
    store.fail(Op::Read, "a");
    store.fail(Op::Write, "a");
    store.fail(Op::Remove, "a");
    EXPECT_EQ(store.read("a", "u").error().text, FakeCredentialStore::kFailureText);
    EXPECT_FALSE(store.write("a", "u", "z"));
    EXPECT_FALSE(store.remove("a", "u"));
    EXPECT_EQ(store.get("a", "u"), "x") << "a failed write or remove changes nothing";
    EXPECT_EQ(store.read("b", "u").value(), "y");
    store.clear_faults();
    EXPECT_EQ(store.read("a", "u").value(), "x");
}

TEST(FakeCredentialStore, FaultWithoutServiceHitsEveryEntry) {
    FakeCredentialStore store;
    store.set("a", "u", "x");
    store.fail(Op::Read);
    EXPECT_FALSE(store.read("a", "u"));
    EXPECT_FALSE(store.read("b", "u"));
    // Refused calls are counted as well, and calls() without an operation gives the total.
    EXPECT_EQ(store.calls(Op::Read), 2u);
    EXPECT_EQ(store.calls(), 2u);
}

TEST(FakeCredentialStore, AnswerAbsentHidesHeldText) {
    FakeCredentialStore store;
    store.set("a", "u", "x");
    store.answer_absent("a");
    EXPECT_FALSE(store.read("a", "u").value().has_value());
    EXPECT_EQ(store.get("a", "u"), "x");
}

TEST(FakeCredentialStore, HoldsMalformedTextUnchanged) {
    FakeCredentialStore store;
    // The byte \xff is not valid UTF-8, and any trimming would lose the leading spaces.
    const std::string text = "  not hex\n\xff";
    store.set("a", "u", text);
    EXPECT_EQ(store.read("a", "u").value(), text);
}

// Without a reachable session bus the Secret Service cannot answer at all:
// that is a failure, never "absent", so no caller mistakes it for a missing key.
TEST(SystemCredentialStore, UnreachableSessionBusIsFailureNotAbsent) {
    // The pid keeps test processes that run at the same time apart. The folder is made but no
    // socket inside it, so nothing can answer at the address.
    auto dir = std::filesystem::temp_directory_path() / ("orvalis-nobus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string address = "unix:path=" + (dir / "no-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("DISPLAY");
    auto store = make_system_credential_store();
    auto r = store->read("orvalis-test", "nobody");
    EXPECT_FALSE(r.has_value());
    if (!r) {
        EXPECT_FALSE(r.error().text.empty());
    }
    EXPECT_FALSE(store->write("orvalis-test", "nobody", "x").has_value());
    EXPECT_FALSE(store->remove("orvalis-test", "nobody").has_value());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvalis::platform
