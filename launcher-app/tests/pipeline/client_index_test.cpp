// Fetching a client's signed index from a loopback community server that
// signs with the build's development key, the minute-long memory cache on an
// injected clock, and the fall-back to the installed manifest.

#include "pipeline/client_index.hpp"

#include "fsutil/instance_layout.hpp"
#include "regions/regions.hpp"
#include "support/index_server.hpp"
#include "testing/community_server.hpp"
#include "testing/core_error.hpp"
#include "testing/signing.hpp"
#include "testing/temp_dir.hpp"
#include "testing/time_scale.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalis::testing::CommunityServer;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;
using orvalis::testing::write_scenario;
using testing::dev_key_state;
using testing::minimal_index;

// Documents go under root, which the server publishes, and data is the launcher's own folder.
// Members are destroyed in reverse order, so state and server go before the clock and the two
// folders they were built on.
class ClientIndexFetch : public ::testing::Test {
protected:
    void start() {
        // The server has to be up before the state is made, because the base URL carries a port
        // that is known only then. The state gets the manual clock, so a test ages the memory
        // cache by advancing it and never sleeps for a minute.
        server = std::make_unique<CommunityServer>(root.path(), testing::with_dev_key());
        ASSERT_TRUE(server->running()) << server->error();
        state = dev_key_state(data.path(), server->base_url(), clock.clock());
    }
    // The bytes the server answers for a /dl path, fetched past the launcher.
    std::string served(const std::string& path) {
        auto r = httplib::Client("127.0.0.1", server->port()).Get(path);
        // A failed request turns into a text that no index equals, so a comparison with the cache
        // file fails with something readable instead of dereferencing an empty result.
        return r ? r->body : std::string("<no answer>");
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a missing cache folder yields an end iterator, which counts as no
        // leftovers instead of throwing.
        for (const auto& e : fs::directory_iterator(data / "cache", ec))
            if (e.path().extension() == ".tmp") names.push_back(e.path().filename().string());
        return names;
    }
    std::string cache_text(std::string_view id) const { return read_file_text(index_cache_path(data.path(), id)); }

    TempDir root;
    TempDir data;
    testing::ManualClock clock;
    std::unique_ptr<CommunityServer> server;
    std::shared_ptr<AppState> state;
};

// All four entry points must give the same text. A request to the unused address would fail with a
// network error, and a manifest lookup would report a missing file, so equal texts show that the
// id is checked ahead of both. For get_client_index this also means that its fall-back to the
// manifest does not hide the refusal.
TEST(ClientId, IdsOutsideTheAlphabetAreRefusedBeforeAnyPathOrRequest) {
    TempDir data;
    auto state = dev_key_state(data.path(), "http://127.0.0.1:9");
    // One character over the limit: 65 are refused here, and 64 are accepted at the end of the
    // test.
    const std::string too_long(65, 'a');
    struct Case {
        std::string id;
        std::string quoted;
    };
    // The second column is the id as the message prints it: quotes, backslashes, tabs and line
    // breaks come out escaped, while the non-ASCII letter is refused but printed as it is.
    const Case cases[] = {
        {"a/b", R"("a/b")"},
        {"", R"("")"},
        {too_long, "\"" + too_long + "\""},
        {"a.b", R"("a.b")"},
        {"q\"\\\t", R"("q\"\\\t")"},
        {"id\n\r", R"("id\n\r")"},
        {"é", "\"é\""},
    };
    for (const auto& c : cases) {
        const std::string want = fmt::format("недопустимый id клиента: {} (разрешены A-Za-z0-9_-)", c.quoted);
        auto valid = validate_client_id(c.id);
        ASSERT_FALSE(valid) << c.id;
        EXPECT_EQ(core::error_text(valid.error()), want);
        auto fetched = fetch_client_index(*state, c.id);
        ASSERT_FALSE(fetched);
        EXPECT_EQ(core::error_text(fetched.error()), want);
        EXPECT_EQ(core::error_text(get_client_index(*state, c.id).error()), want);
        EXPECT_EQ(core::error_text(load_local_manifest(*state, c.id).error()), want);
    }
    EXPECT_TRUE(fs::is_empty(data.path())) << "no cache or instance folder is made for a refused id";
    EXPECT_TRUE(validate_client_id(std::string(64, 'Z')));
    EXPECT_TRUE(validate_client_id("Aa0_-"));
}

TEST_F(ClientIndexFetch, TheCacheFileHoldsTheServedBytesAndTheIndexIsRead) {
    write_file(root / "dl/clients/alpha/index.json", minimal_index("alpha"));
    start();
    auto index = fetch_client_index(*state, "alpha");
    ASSERT_TRUE(index) << core::error_text(index.error());
    EXPECT_EQ(index->client_id, "alpha");
    EXPECT_EQ(index->profile.name, "Клиент alpha");
    EXPECT_TRUE(index->signature.has_value());
    // The file under root has no signature of its own, since the server signs while answering. The
    // cache is therefore compared with a second download and not with the file on disk, which
    // relies on the server giving the same bytes for the same document.
    EXPECT_EQ(cache_text("alpha"), served("/dl/clients/alpha/index.json"));
    EXPECT_TRUE(leftovers().empty());
}

// A body that any check refuses (signature, schema, client, JSON) never
// becomes the cache: the copy kept before stays as it was.
TEST_F(ClientIndexFetch, EachFailureHasItsOwnTextAndNoRefusedBodyReplacesTheCache) {
    write_file(root / "dl/clients/alpha/index.json", minimal_index("alpha"));
    // Signed with another key: valid form, wrong signature.
    auto other_key = orvalis::testing::SigningKey::from_seed(std::vector<std::uint8_t>(32, 7)).value();
    write_file(root / "dl/clients/forged/index.json",
               orvalis::testing::sign_document(minimal_index("forged"), other_key).value());
    // The document under beta's path names another client. The server signs it properly, so the
    // signature passes and the client check is the one that refuses it.
    write_file(root / "dl/clients/beta/index.json", minimal_index("other"));
    write_file(root / "dl/clients/schema/index.json", R"({"formatVersion":1,"clientId":"schema"})");
    // Just the listed patterns are signed by the server. "forged" is left out so that its foreign
    // signature arrives as written, and "missing" has no file at all. The document for "junk" is a
    // valid index on disk; the fault makes the server send other bytes in its place.
    write_scenario(root.path(), R"({"signed":["clients/alpha/*","clients/beta/*","clients/schema/*","clients/junk/*"],
        "faults":{"/dl/clients/junk/index.json":{"wrongBytes":true}}})");
    write_file(root / "dl/clients/junk/index.json", minimal_index("junk"));
    start();
    // The address contains the port, so the expected texts can be put together only after start().
    const std::string dl = server->dl_base();
    struct Case {
        const char* id;
        std::string want;
        bool whole;  // else a prefix: the reader's position follows
    };
    const Case cases[] = {
        {"missing", fmt::format("сеть: {}/clients/missing/index.json → HTTP 404 Not Found", dl), true},
        {"forged", "ПОДПИСЬ index.json НЕ ПРОШЛА: подпись недействительна", true},
        {"beta", R"(index.json другого клиента: "other")", true},
        {"schema", "index не по схеме: missing field `generatedAt` at line ", false},
        {"junk", "index не JSON: expected value at line 1 column 1", true},
    };
    for (const auto& c : cases) {
        // The seeded text is not even JSON, so any rewrite of the cache would show. "missing" gets
        // no seed and covers the other half: a failure with no earlier copy must not create a
        // file.
        if (std::string_view(c.id) != "missing") write_file(index_cache_path(data.path(), c.id), "earlier document");
        auto index = fetch_client_index(*state, c.id);
        ASSERT_FALSE(index) << c.id;
        const auto text = core::error_text(index.error());
        EXPECT_TRUE(c.whole ? text == c.want : text.starts_with(c.want)) << text;
        if (std::string_view(c.id) == "missing") {
            EXPECT_FALSE(fs::exists(index_cache_path(data.path(), c.id)));
        } else {
            EXPECT_EQ(cache_text(c.id), "earlier document") << c.id;
        }
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ClientIndexFetch, ABodyThatBreaksOffLeavesTheCachedDocumentInPlace) {
    write_file(root / "dl/clients/alpha/index.json", minimal_index("alpha"));
    // The connection breaks after 40 bytes, so the launcher holds the beginning of a good
    // document. Neither that part nor a temporary file may remain.
    write_scenario(root.path(), R"({"faults":{"/dl/clients/alpha/index.json":{"cutAfter":40}}})");
    start();
    write_file(index_cache_path(data.path(), "alpha"), "earlier document");
    auto index = fetch_client_index(*state, "alpha");
    ASSERT_FALSE(index);
    const auto text = core::error_text(index.error());
    // What follows the address is the transport's own reason, so the comparison stops at the
    // prefix.
    EXPECT_TRUE(text.starts_with(fmt::format("сеть: {}/clients/alpha/index.json: ", server->dl_base()))) << text;
    EXPECT_EQ(cache_text("alpha"), "earlier document");
    EXPECT_TRUE(leftovers().empty());
}

// The age runs from the fetch and a hit does not renew it. The calls fall at 0, 10, 59.999 and 60
// s; had the hit at 10 s restarted the minute, the entry would be 50 s old at the last step and no
// second request would be made.
TEST_F(ClientIndexFetch, AnIndexIsServedFromMemoryForLessThanAMinute) {
    write_file(root / "dl/clients/alpha/index.json", minimal_index("alpha"));
    start();
    const std::string path = "/dl/clients/alpha/index.json";
    auto first = get_client_index(*state, "alpha");
    ASSERT_TRUE(first) << first.error();
    clock.advance(10s);
    auto second = get_client_index(*state, "alpha");
    ASSERT_TRUE(second) << second.error();
    // The first star opens the expected and the second the shared index, so the contents are
    // compared and not the pointers.
    EXPECT_EQ(**first, **second);
    EXPECT_EQ(server->count(path), 1u);
    clock.advance(49'999ms);
    ASSERT_TRUE(get_client_index(*state, "alpha"));
    EXPECT_EQ(server->count(path), 1u) << "59.999 s after the fetch the entry is still fresh";
    clock.advance(1ms);
    ASSERT_TRUE(get_client_index(*state, "alpha"));
    EXPECT_EQ(server->count(path), 2u) << "at 60 s the entry is stale";
    ASSERT_TRUE(get_client_index(*state, "alpha"));
    EXPECT_EQ(server->count(path), 2u) << "the new fetch renewed the entry";
}

TEST_F(ClientIndexFetch, SelectingARegionEmptiesTheMemoryCache) {
    write_file(root / "dl/clients/alpha/index.json", minimal_index("alpha"));
    start();
    ASSERT_TRUE(get_client_index(*state, "alpha"));
    ASSERT_TRUE(get_client_index(*state, "alpha"));
    EXPECT_EQ(server->count("/dl/clients/alpha/index.json"), 1u);
    RegionSource source;
    // The region line holds the id, the name, the API address and the download address. Both
    // addresses lead to the same server, so its counter keeps covering the downloads after the
    // switch.
    source.builtin_text = fmt::format("r|Регион|{}|{}", server->api_base(), server->dl_base());
    source.config_limit = orvalis::testing::scaled(5000ms);
    source.ping_limit = orvalis::testing::scaled(5000ms);
    auto selected = select_region_body(*state, "r", source);
    ASSERT_TRUE(selected) << selected.error();
    ASSERT_TRUE(get_client_index(*state, "alpha"));
    // The clock has not moved since the first call. An entry that survived the selection would
    // still be fresh and the count would stay at 1.
    EXPECT_EQ(server->count("/dl/clients/alpha/index.json"), 2u);
}

// Two kinds of failure take the same way: alpha's download answers 404, while beta's arrives whole
// but is refused because it names another client.
TEST_F(ClientIndexFetch, AFailedFetchAnswersTheInstalledManifestAndCachesNothing) {
    write_file(root / "dl/clients/beta/index.json", minimal_index("other"));
    write_scenario(root.path(), R"({"faults":{"/dl/clients/alpha/index.json":{"status":404}}})");
    write_file(root / "dl/clients/alpha/index.json", minimal_index("alpha"));
    start();
    for (const char* id : {"alpha", "beta"}) {
        const fs::path manifest = core::instance_manifest_path(data.path(), id);
        auto none = get_client_index(*state, id);
        ASSERT_FALSE(none);
        // With neither a download nor an installed copy, the caller sees the manifest's error and
        // not the download's.
        EXPECT_EQ(core::error_text(none.error()),
                  fmt::format("нет manifest.json — сначала sync_and_verify ({})", manifest.string()));
        // The manifest appears between two calls and the next one finds it, so the earlier failure
        // was not remembered.
        write_file(manifest, minimal_index(id, "installed"));
        auto local = get_client_index(*state, id);
        ASSERT_TRUE(local) << local.error();
        EXPECT_EQ((*local)->generated_at, "installed");
        ASSERT_TRUE(get_client_index(*state, id));
        // Three calls make three requests. Had the installed manifest been put into the memory
        // cache, the third call would have been answered from there and the count would be 2.
        EXPECT_EQ(server->count(fmt::format("/dl/clients/{}/index.json", id)), 3u) << "every call tries the download";
    }
    // An installed copy that is not valid JSON answers the reader's text alone.
    write_file(core::instance_manifest_path(data.path(), "alpha"), "{");
    EXPECT_EQ(core::error_text(get_client_index(*state, "alpha").error()),
              "EOF while parsing an object at line 1 column 1");
}

TEST_F(ClientIndexFetch, AStaleEntryOutlivesAFailedFetch) {
    write_file(root / "dl/clients/alpha/index.json", minimal_index("alpha"));
    start();
    ASSERT_TRUE(get_client_index(*state, "alpha"));
    // The fault is written while the server runs, after the good download, so the entry in memory
    // comes from a real fetch and the next request fails.
    write_scenario(root.path(), R"({"faults":{"/dl/clients/alpha/index.json":{"status":500}}})");
    clock.advance(61s);
    write_file(core::instance_manifest_path(data.path(), "alpha"), minimal_index("alpha", "installed"));
    auto local = get_client_index(*state, "alpha");
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ((*local)->generated_at, "installed") << "a stale entry is not served";
    {
        // The test reads the map directly and so takes the mutex that guards it. The block lets go
        // of the lock right after the checks.
        std::scoped_lock lock(state->index_cache.mutex);
        ASSERT_EQ(state->index_cache.entries.size(), 1u) << "the stale entry stays";
        // The entry still carries the downloaded document's time and not "installed", so the local
        // answer was handed out without overwriting it.
        EXPECT_EQ(state->index_cache.entries.begin()->second.index->generated_at, "2026-01-01T00:00:00Z");
    }
}

TEST(ClientIndexServerDown, TheInstalledManifestAnswers) {
    TempDir data;
    // A port nothing listens on: a server started and stopped again.
    std::string base;
    {
        // The address is copied out while the server runs. Leaving the block destroys the server,
        // which frees the port, so later connections to it fail.
        TempDir root;
        CommunityServer gone(root.path());
        ASSERT_TRUE(gone.running()) << gone.error();
        base = gone.base_url();
    }
    auto state = dev_key_state(data.path(), base);
    auto fetched = fetch_client_index(*state, "alpha");
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(
        core::error_text(fetched.error()).starts_with(fmt::format("сеть: {}/dl/clients/alpha/index.json: ", base)))
        << core::error_text(fetched.error());
    write_file(core::instance_manifest_path(data.path(), "alpha"), minimal_index("alpha", "installed"));
    auto local = get_client_index(*state, "alpha");
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ((*local)->generated_at, "installed");
}

TEST_F(ClientIndexFetch, OverlappingFetchesOfOneClientEachCheckTheirOwnBytes) {
    write_file(root / "dl/clients/alpha/index.json", minimal_index("alpha"));
    // Sending 64 bytes every 2 ms stretches each answer, so that the eight downloads really
    // overlap.
    write_scenario(root.path(),
                   R"({"faults":{"/dl/clients/alpha/index.json":{"trickle":{"bytes":64,"intervalMs":2}}}})");
    start();
    // One slot per thread, and the vector is not resized while they run, so the threads write
    // without a lock.
    std::vector<std::string> errors(8);
    {
        std::vector<std::jthread> threads;
        // The index is captured by value because the loop goes on while the threads run. Even ones
        // fetch directly and odd ones go through the memory cache, so both ways write the same
        // cache path at once. Leaving the block joins the threads before the slots are read.
        for (std::size_t i = 0; i < errors.size(); ++i)
            threads.emplace_back([&, i] {
                if (i % 2 == 0) {
                    auto r = fetch_client_index(*state, "alpha");
                    if (!r) errors[i] = core::error_text(r.error());
                } else {
                    auto r = get_client_index(*state, "alpha");
                    if (!r) errors[i] = core::error_text(r.error());
                }
            });
    }
    for (const auto& e : errors) EXPECT_EQ(e, "");
    // Whichever writer came last, the file must be one whole document and not a mixture of
    // several.
    EXPECT_EQ(cache_text("alpha"), served("/dl/clients/alpha/index.json"));
    EXPECT_TRUE(leftovers().empty());
}

// The inode and change time of a file: a rewrite or a rename over it shows.
std::pair<ino_t, std::int64_t> stamp(const fs::path& p) {
    struct stat st {};
    // lstat looks at the name itself, so a link put in the file's place would show as another
    // inode. A missing file gives {0, -1}.
    if (::lstat(p.c_str(), &st) != 0) return {0, -1};
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. The seconds are
    // widened to 64 bits before the multiplication.
    return {st.st_ino, std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

TEST_F(ClientIndexFetch, OnlyTheBytesTakenBeforeGoUncheckedAndAnUnchangedIndexWritesNothing) {
    const std::string good =
        orvalis::testing::sign_document(minimal_index("alpha"), testing::dev_signing_key()).value();
    // The same document with one character of its signature changed: every
    // other byte equals the one taken.
    std::string resigned = good;
    // The searched text is 13 characters long, so sig is the position of the first character of
    // the signature's value.
    const auto sig = resigned.find(R"("signature":")") + 13;
    // The replacement depends on what stands there, so the character changes even when it was an
    // 'A'.
    resigned[sig] = resigned[sig] == 'A' ? 'B' : 'A';
    auto other_key = orvalis::testing::SigningKey::from_seed(std::vector<std::uint8_t>(32, 7)).value();
    const std::string forged = orvalis::testing::sign_document(minimal_index("alpha"), other_key).value();
    const fs::path served_file = root / "dl/clients/alpha/index.json";
    const fs::path cache = index_cache_path(data.path(), "alpha");
    write_scenario(root.path(), R"({"signed":[]})");  // every document is served as written
    write_file(served_file, forged);
    start();
    const std::string refused = "ПОДПИСЬ index.json НЕ ПРОШЛА: подпись недействительна";
    // A cached copy never makes its bytes trusted: only what this process
    // checked and took does.
    write_file(cache, forged);
    auto first = fetch_client_index(*state, "alpha");
    ASSERT_FALSE(first);
    EXPECT_EQ(core::error_text(first.error()), refused);

    write_file(served_file, good);
    ASSERT_TRUE(fetch_client_index(*state, "alpha"));
    EXPECT_EQ(cache_text("alpha"), good);
    // Taken after the first accepted download. The next fetch receives the same bytes, and an
    // equal stamp shows that it left the file alone.
    const auto taken = stamp(cache);
    auto again = fetch_client_index(*state, "alpha");
    ASSERT_TRUE(again) << core::error_text(again.error());
    EXPECT_EQ(again->client_id, "alpha");
    EXPECT_EQ(stamp(cache), taken) << "the unchanged index is neither rewritten nor replaced";

    struct Case {
        const char* what;
        // A reference is enough, since both strings live in the test body and outlast the loop.
        const std::string& bytes;
    };
    // Both documents come right after a good one was accepted. The first differs from it in the
    // signature alone, so a comparison that left the signature out would let it pass unchecked.
    for (const Case& c : {Case{"a changed signature", resigned}, Case{"another key", forged}}) {
        write_file(served_file, c.bytes);
        auto r = fetch_client_index(*state, "alpha");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(core::error_text(r.error()), refused) << c.what;
    }
    write_file(served_file, good);
    ASSERT_TRUE(fetch_client_index(*state, "alpha"));
    EXPECT_EQ(cache_text("alpha"), good);
    EXPECT_TRUE(leftovers().empty());
}

TEST(LocalManifest, ReaderTextsComeThroughUnchanged) {
    TempDir data;
    auto state = dev_key_state(data.path(), "http://127.0.0.1:9");
    struct Case {
        std::string text;
        std::string want_prefix;
    };
    const std::string doc = minimal_index("alpha");
    std::string with_null_game = doc;
    // A replacement of length zero inserts the field in front of "access". The same document
    // without it loads at the end of the test, so an explicit null is not treated like an absent
    // field.
    with_null_game.replace(with_null_game.find(R"("access")"), 0, R"("game":null,)");
    // The second case shows that the reader also takes a struct as an array, by position, and
    // complains only when the elements run out after four. In the third, the leading 'n' makes it
    // expect null, so the error falls on the 'o' in column 2.
    const Case cases[] = {
        {with_null_game, "invalid type: null, expected variant identifier at line 1 column "},
        {R"([1,"alpha","g",{"name":"n","access":{"visible":true},"runtime":"r","jvm":{"memory":[1,1,2]}}])",
         "invalid length 4, expected struct ClientIndex with 8 elements at line 1 column "},
        {"not json", "expected ident at line 1 column 2"},
    };
    for (const auto& c : cases) {
        write_file(core::instance_manifest_path(data.path(), "alpha"), c.text);
        auto r = load_local_manifest(*state, "alpha");
        ASSERT_FALSE(r) << c.text;
        EXPECT_TRUE(core::error_text(r.error()).starts_with(c.want_prefix)) << r.error();
    }
    // The document is written without passing through sign_document and still loads, so the local
    // manifest needs no signature.
    write_file(core::instance_manifest_path(data.path(), "alpha"), doc);
    auto ok = load_local_manifest(*state, "alpha");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->files.size(), 1u);
}

}  // namespace
}  // namespace orvalis::app
