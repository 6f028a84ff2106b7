// Client banners against the loopback community server, whose /dl files
// carry entity tags and answer a matching If-None-Match with 304.

#include "catalogue/banners.hpp"

#include "commands/run_command.hpp"
#include "commands/table.hpp"
#include "crypto/base64.hpp"
#include "crypto/hash.hpp"
#include "json/writer.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::CommunityServer;
using orvalis::testing::read_file_text;
using orvalis::testing::TempDir;
using orvalis::testing::write_file;
using orvalis::testing::write_scenario;

// The two functions are checked together, joined by a dash as in the cached file names.
TEST(BannerNames, CacheIdAndStemFollowTheNameRules) {
    struct Case {
        const char* client_id;
        const char* path;
        const char* name;
    };
    // The stem is the last path part without its last extension, reduced to ASCII letters and
    // digits: "icon.big.png" loses ".png" and then the dot, giving "iconbig". A leading dot starts
    // no extension, so ".hidden" gives "hidden" while ".b.c" gives "b". A trailing slash or "/."
    // is passed over, a backslash separates like a slash, and either half may come out empty.
    const Case cases[] = {
        {"alpha", "clients/alpha/banner.png", "alpha-banner"},
        {"my client!", "clients/x/Top Banner.png", "myclient-TopBanner"},
        {"alpha", "clients/alpha/art/icon.big.png", "alpha-iconbig"},
        {"a", "clients/a/img/logo.png", "a-logo"},
        {"a", "clients/a/logo.png", "a-logo"},
        {"a", "clients/a/баннер.png", "a-"},
        {"a", "clients/a/.hidden", "a-hidden"},
        {"a", "clients/a/.b.c", "a-b"},
        {"a", "clients/a/name.", "a-name"},
        {"a", "clients/a/b.png/", "a-b"},
        {"a", "clients/a/b.png/./", "a-b"},
        {"a", "clients/a\\c.png", "a-c"},
        {"a", "clients/a/noext", "a-noext"},
        {"ид", "clients/x.png", "-x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(banner_cache_id(c.client_id) + "-" + banner_cache_stem(c.path), c.name) << c.path;
}

// The fixture serves one banner from a folder that a test can change while the server runs.
// Rewriting the scenario or the file there alters the next answer, and the cache lives in a second
// folder, so the two sides never mix.
class Banners : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(root / "dl/clients/alpha/banner.png", kImage);
        // The server has to be up before the state is built, because the state takes its base
        // address from it.
        server = std::make_unique<CommunityServer>(root.path());
        ASSERT_TRUE(server->running()) << server->error();
        state = std::make_shared<AppState>(AppStateInit{.data_dir = data.path(), .base_url = server->base_url()});
    }
    // Replies and errors become one text. The prefix keeps a failed command apart from one that
    // succeeds with null.
    std::string call(std::string_view id, std::string_view path) {
        json::Map args;
        args.set("clientId", id);
        args.set("path", path);
        auto r = test::run_command(CommandContext{state}, "get_banner", args);
        return r ? json::write_compact(*r) : "error: " + r.error();
    }
    // An empty log and a last request without the header both give nullopt, so this alone does not
    // show that a request was made.
    std::optional<std::string> last_if_none_match() const {
        auto log = server->requests();
        return log.empty() ? std::nullopt : log.back().header("If-None-Match");
    }
    fs::path cached(std::string_view ext) const {
        return data / "cache/banners" / ("alpha-banner." + std::string(ext));
    }

    static constexpr std::string_view kImage = "\x89PNG\r\n\x1a\nimage";
    // The expected reply is a JSON text, hence the outer quotes.
    const std::string url_json = "\"data:image/png;base64," + core::base64_encode(kImage) + "\"";
    // The server's tag is the SHA-256 of the file in hex, and the quotes are part of the tag
    // itself.
    const std::string tag = "\"" + core::sha256_hex(kImage) + "\"";
    // Members are destroyed in reverse order, so the state and the server go before the folders
    // they use.
    TempDir root, data;
    std::unique_ptr<CommunityServer> server;
    std::shared_ptr<AppState> state;
};

TEST_F(Banners, PathsOutsideClientsAreRefusedBeforeAnyRequest) {
    // The prefix is matched with its case and its slash, and two dots in a row are refused
    // anywhere, even inside a name such as "a..b.png" that leaves no folder.
    for (const char* path : {"Clients/x.png", "clients/../x.png", "clients/a..b.png", "client/x.png", ""})
        EXPECT_EQ(call("alpha", path), "error: недопустимый путь баннера") << path;
    // No request and no cache folder: the path is checked before the network and the disk are
    // touched.
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(fs::exists(data / "cache"));
}

TEST_F(Banners, ATaggedImageIsCachedAndRevalidated) {
    EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), url_json);
    EXPECT_EQ(read_file_text(cached("png")), kImage);
    EXPECT_EQ(read_file_text(cached("etag")), tag);
    EXPECT_EQ(last_if_none_match(), std::nullopt);

    // The server now has other bytes but a 304 is what a matching tag gets.
    write_scenario(root.path(), fmt::format(R"({{"faults":{{"/dl/clients/alpha/banner.png":{{"etag":{}}}}}}})",
                                            json::write_compact(json::Value(tag))));
    // The scenario pins the old tag while the bytes change. A full download would bring "newer
    // bytes", so the old image below shows that the 304 was honoured.
    write_file(root / "dl/clients/alpha/banner.png", "newer bytes");
    EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), url_json);
    EXPECT_EQ(last_if_none_match(), tag);
    EXPECT_EQ(read_file_text(cached("png")), kImage);

    // Without a tag the image is replaced and the old tag goes.
    write_scenario(root.path(), R"({"faults":{"/dl/clients/alpha/banner.png":{"etag":false}}})");
    const std::string newer = "\"data:image/png;base64," + core::base64_encode(std::string_view("newer bytes")) + "\"";
    // This call still sends the old tag, but the untagged answer carries the image, which replaces
    // the cached one.
    EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), newer);
    EXPECT_FALSE(fs::exists(cached("etag")));
    // With no tag stored there is nothing to revalidate, so the image is simply fetched again.
    EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), newer);
    EXPECT_EQ(last_if_none_match(), std::nullopt);
    EXPECT_EQ(read_file_text(cached("png")), "newer bytes");
}

TEST_F(Banners, ServerFailuresAnswerTheCachedCopyOrNull) {
    // The cache is still empty here, so a failing server leaves null as the answer.
    write_scenario(root.path(), R"({"faults":{"/dl/clients/alpha/banner.png":{"status":500}}})");
    EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), "null");
    // An empty scenario lifts the fault, and the call below stores the copy that the later
    // failures fall back on.
    write_scenario(root.path(), "{}");
    EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), url_json);
    for (int status : {404, 500}) {
        write_scenario(root.path(),
                       fmt::format(R"({{"faults":{{"/dl/clients/alpha/banner.png":{{"status":{}}}}}}})", status));
        EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), url_json) << status;
    }
    server->stop();
    EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), url_json) << "a closed port";
    // Another client has no copy of its own, and alpha's must not stand in for it.
    EXPECT_EQ(call("beta", "clients/beta/banner.png"), "null");
}

TEST_F(Banners, EdgeCasesOfTheCache) {
    // An empty body is an empty image.
    write_file(root / "dl/clients/alpha/empty.png", "");
    // The reply is a data address with nothing after the comma, not null, and the empty file is
    // cached like any other.
    EXPECT_EQ(call("alpha", "clients/alpha/empty.png"), R"("data:image/png;base64,")");
    EXPECT_TRUE(fs::exists(data / "cache/banners/alpha-empty.png"));
    // A tag without its image is not sent.
    write_file(cached("etag"), tag);
    // So far alpha-empty.png is the one image stored, so the tag just written has no picture
    // beside it. This call stores that picture, which the next step needs for its tag to be used.
    EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), url_json);
    EXPECT_EQ(last_if_none_match(), std::nullopt);
    // A tag file with white space around the tag is trimmed.
    write_file(cached("etag"), " " + tag + "\n");
    EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), url_json);
    EXPECT_EQ(last_if_none_match(), tag);
    EXPECT_EQ(server->requests().back().path, "/dl/clients/alpha/banner.png");
}

TEST_F(Banners, StoredTagsThatAreNoHeaderValueAnswerTheCopyWithoutARequest) {
    // The image must be cached first; without it the bad tags would be passed over and a request
    // made.
    ASSERT_EQ(call("alpha", "clients/alpha/banner.png"), url_json);
    for (std::string bad :
         {std::string("\"a\x01z\""), std::string("\"a\x7fz\""), std::string("\"a\rz\""), std::string("\"a\0z\"", 5)}) {
        // The fourth value holds a zero byte, which is why it was built with its length of 5;
        // otherwise the text would end after the letter a.
        write_file(cached("etag"), bad);
        server->clear_log();
        EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), url_json);
        EXPECT_TRUE(server->requests().empty());
        EXPECT_EQ(read_file_text(cached("etag")), bad) << "nothing was fetched, so nothing is rewritten";
    }
}

TEST_F(Banners, AnImageThatCannotBeStoredIsStillAnswered) {
    // A file where the cache folder belongs: nothing can be written below it.
    write_file(data / "cache/banners", "in the way");
    EXPECT_EQ(call("alpha", "clients/alpha/banner.png"), url_json);
    EXPECT_EQ(read_file_text(data / "cache/banners"), "in the way");
}

TEST_F(Banners, ABodyThatBreaksOffAfterTheHeadIsAnError) {
    write_scenario(root.path(), R"({"faults":{"/dl/clients/alpha/banner.png":{"cutAfter":4}}})");
    const auto r = call("alpha", "clients/alpha/banner.png");
    // A broken body is an error here, while a skin in the same state answers null. The prefix
    // alone is compared, leaving the wording of the transport error open.
    EXPECT_TRUE(r.starts_with("error: ")) << r;
    // A partial file left behind would be answered as the cached copy at the next failure.
    EXPECT_FALSE(fs::exists(cached("png")));
}

}  // namespace
}  // namespace orvalis::app
