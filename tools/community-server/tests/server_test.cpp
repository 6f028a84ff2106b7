// The community server as its clients see it: over loopback HTTP, with its
// request log read back through the test helper.

#include "crypto/hash.hpp"
#include "json/reader.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvalis::testing {
namespace {

namespace fs = std::filesystem;

// Tests fill dir first, then call start(), then send requests with get(). A scenario may also be
// rewritten while the server runs, since the server reads the file again at the next request.
class Server : public ::testing::Test {
protected:
    void start() {
        server = std::make_unique<CommunityServer>(dir.path());
        ASSERT_TRUE(server->running()) << server->error();
    }
    // Each call makes its own client, so no connection is carried over between requests. A false
    // Result means that no HTTP reply came at all, which is why the tests assert it before they
    // read the status. The port comes from server, so start() has to run first.
    httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
        return httplib::Client("127.0.0.1", server->port()).Get(path, headers);
    }

    // Members are destroyed in reverse order, so the server object goes before the folder it
    // serves. Keep dir declared above it.
    TempDir dir;
    std::unique_ptr<CommunityServer> server;
};

// httplib would cut any body to the requested range, so serve() clears the ranges once a fault or
// a route has set a status. Only a file reply, which leaves the status to httplib, may become a
// 206.
TEST_F(Server, RangeOfAFileIsPartialContentAndErrorsKeepTheirWholeBody) {
    write_file(dir / "dl/a.bin", "0123456789");
    write_scenario(dir.path(), R"({"faults":{"/dl/busy.bin":{"status":503,"body":"busy now"}}})");
    start();
    // Both ends of a byte range are inclusive: 2-5 is four bytes, "2345", out of the ten in the
    // file.
    auto part = get("/dl/a.bin", {{"Range", "bytes=2-5"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "2345");
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-5/10");

    auto whole = get("/dl/a.bin");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789");

    // Here the status comes from a fault. If the range were still applied, the body would be just
    // "bu".
    auto busy = get("/dl/busy.bin", {{"Range", "bytes=0-1"}});
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->body, "busy now");
    // The same rule for a status set by a handler instead of the scenario: the JSON error must
    // arrive whole.
    auto missing = get("/dl/none.bin", {{"Range", "bytes=0-1"}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"({"error":"not found"})");
}

// Covers a linked folder and a linked file that lead out of the root, and a link whose target
// stays inside and must still work.
TEST_F(Server, LinksUnderTheRootServeNothingFromOutsideIt) {
    TempDir outside;
    write_file(outside / "secret.txt", "secret");
    write_file(dir / "dl/real/inside.txt", "inside");
    fs::create_directories(dir / "dl");
    fs::create_directory_symlink(outside.path(), dir / "dl/out");
    fs::create_symlink(outside / "secret.txt", dir / "dl/secret.txt");
    fs::create_directory_symlink(dir / "dl/real", dir / "dl/alias");
    start();
    // %2e%2e decodes to "..", and the last path would land on the existing dl/real/inside.txt. The
    // expected 404 therefore shows that the step upwards is refused in itself, not that the file
    // is missing.
    for (const char* path : {"/dl/out/secret.txt", "/dl/secret.txt", "/dl/%2e%2e/dl/real/inside.txt"}) {
        auto r = get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
    }
    auto alias = get("/dl/alias/inside.txt");
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->body, "inside") << "a link that stays inside the root is served";
}

// JSON strings hold only UTF-8, so the log replaces other bytes and adds an exact Base64 copy for
// the body alone. The three requests check a binary body, a path with a stray byte and a repeated
// header.
TEST_F(Server, EveryRequestIsLoggedEvenWithBytesThatAreNotUtf8) {
    start();
    const std::string png("\x89PNG\xff\xfe", 6);
    httplib::Client client("127.0.0.1", server->port());
    // Only the arrival of a reply matters here; the status is not checked, since a request is
    // logged whatever its answer.
    ASSERT_TRUE(client.Post("/api/v1/upload", png, "image/png"));
    ASSERT_TRUE(client.Get("/dl/a%FF.bin"));
    ASSERT_TRUE(client.Get("/dl/x", {{"X-A", "1"}, {"X-A", "2"}}));

    // The server writes and flushes each line before it answers, so all three are in the file once
    // the last reply is here. They were sent one after another, which fixes their order.
    auto logged = server->requests();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].path, "/api/v1/upload");
    EXPECT_EQ(logged[0].body, png) << "a binary body comes back exactly";
    // %FF decodes to the single byte FF, which is never valid in UTF-8. The log holds U+FFFD in
    // its place, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(logged[1].path, "/dl/a\xEF\xBF\xBD.bin");
    EXPECT_EQ(logged[2].header("X-A"), "1, 2");
}

// 404 and 503 are both three digits long, so the two files have equal sizes, and the rewrite may
// fall within one clock tick of the file system. Only a comparison of the whole text notices the
// change.
TEST_F(Server, ARewrittenScenarioOfTheSameSizeIsSeenAtOnce) {
    write_file(dir / "dl/f.bin", "data");
    write_scenario(dir.path(), R"({"faults":{"/dl/f.bin":{"status":404}}})");
    start();
    auto first = get("/dl/f.bin");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 404);
    write_scenario(dir.path(), R"({"faults":{"/dl/f.bin":{"status":503}}})");
    auto second = get("/dl/f.bin");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 503);
}

// Covers the three states of a fault's etag: absent keeps the digest of the bytes, a text replaces
// it, and false removes it. The replacement happens before If-None-Match is compared.
TEST_F(Server, DownloadsCarryATagOfTheirBytesAndAMatchingRequestGetsNotModified) {
    write_file(dir / "dl/img/a.png", "PNGDATA");
    write_file(dir / "api/v1/doc.json", "{}");
    write_scenario(dir.path(), R"({"faults":{
        "/dl/img/fixed.png":{"etag":"\"v1\""},
        "/dl/img/none.png":{"etag":false}}})");
    write_file(dir / "dl/img/fixed.png", "F");
    write_file(dir / "dl/img/none.png", "N");
    start();
    // The quotes are part of an entity tag, so they belong to the expected value. The escaped
    // quotes around v1 in the scenario are there for the same reason.
    const std::string tag = "\"" + core::sha256_hex("PNGDATA") + "\"";
    auto plain = get("/dl/img/a.png");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->get_header_value("ETag"), tag);
    EXPECT_FALSE(get("/api/v1/doc.json")->has_header("ETag")) << "only /dl files are tagged";

    struct Case {
        const char* path;
        std::string if_none_match;
        int status;
        std::string tag;
    };
    // A weak tag (W/), a list and "*" all match a.png. For fixed.png the digest of its bytes no
    // longer matches, because "v1" took its place. For none.png even "*" gives 200, since without
    // a tag there is nothing to compare.
    const Case cases[] = {
        {"/dl/img/a.png", tag, 304, tag},
        {"/dl/img/a.png", "W/" + tag, 304, tag},
        {"/dl/img/a.png", "\"other\", " + tag, 304, tag},
        {"/dl/img/a.png", "*", 304, tag},
        {"/dl/img/a.png", "\"other\"", 200, tag},
        {"/dl/img/fixed.png", "\"v1\"", 304, "\"v1\""},
        {"/dl/img/fixed.png", "\"" + core::sha256_hex("F") + "\"", 200, "\"v1\""},
        {"/dl/img/none.png", "*", 200, ""},
        {"/dl/img/none.png", "\"" + core::sha256_hex("N") + "\"", 200, ""},
    };
    for (const auto& c : cases) {
        auto r = get(c.path, {{"If-None-Match", c.if_none_match}});
        ASSERT_TRUE(r) << c.path << " " << c.if_none_match;
        EXPECT_EQ(r->status, c.status) << c.path << " " << c.if_none_match;
        EXPECT_EQ(r->get_header_value("ETag"), c.tag) << c.path << " " << c.if_none_match;
        // Holds in both directions: a 304 has no body, and a 200 must have one.
        EXPECT_EQ(r->body.empty(), c.status == 304) << c.path;
    }
}

// An alias entry shuts out the path's own file even when it cannot be followed. api.json and
// number.json both exist under dl, yet answer 404, because one alias points outside /dl and the
// other is not a string.
TEST_F(Server, AnAliasServesAnotherDlFileUnderThePathAsked) {
    write_file(dir / "dl/launcher/latest.json", "newer");
    write_file(dir / "dl/launcher/current.json", "current");
    // This file exists where "/dl/../outside.txt" would lead, so the 404 for up.json comes from
    // refusing the path, not from a missing target.
    write_file(dir / "outside.txt", "outside");
    write_file(dir / "dl/api.json", "the path's own file");
    write_file(dir / "api/v1/config.json", "{}");
    write_scenario(dir.path(), R"({"aliases":{
        "/dl/launcher/latest.json":"/dl/launcher/current.json",
        "/dl/gone.json":"/dl/launcher/none.json",
        "/dl/up.json":"/dl/../outside.txt",
        "/dl/api.json":"/api/v1/config.json",
        "/dl/number.json":1}})");
    write_file(dir / "dl/number.json", "the path's own file");
    start();
    struct Case {
        const char* path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/dl/launcher/latest.json", 200, "current"},       {"/dl/launcher/current.json", 200, "current"},
        {"/dl/gone.json", 404, R"({"error":"not found"})"}, {"/dl/up.json", 404, R"({"error":"not found"})"},
        {"/dl/api.json", 404, R"({"error":"not found"})"},  {"/dl/number.json", 404, R"({"error":"not found"})"},
    };
    for (const auto& c : cases) {
        auto r = get(c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.path;
        EXPECT_EQ(r->body, c.body) << c.path;
    }
    // The tag follows the bytes sent, those of current.json, not the name that was asked for.
    EXPECT_EQ(get("/dl/launcher/latest.json")->get_header_value("ETag"), "\"" + core::sha256_hex("current") + "\"");
    write_scenario(dir.path(), R"({})");
    EXPECT_EQ(get("/dl/launcher/latest.json")->body, "newer")
        << "a rewrite without the alias serves the path's own file";
}

// Walks the way a launcher would: sign in, read the profile with the access token, then fetch each
// image the profile names.
TEST(DemoServer, DemoUsersHaveSkinAndCapeImagesServedWithTags) {
    // A copy: the helper keeps its request log in the server's root.
    TempDir root;
    fs::copy(fs::path(ORVALIS_SOURCE_DIR) / "tools/community-server/demo", root.path(), fs::copy_options::recursive);
    CommunityServer server(root.path());
    ASSERT_TRUE(server.running()) << server.error();
    httplib::Client client("127.0.0.1", server.port());
    const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
    struct Case {
        std::string username;
        std::vector<std::string> images;  // the user's skinUrl and capeUrl keys that must be present
    } cases[] = {{"demo", {"skinUrl", "capeUrl"}}, {"steve", {"skinUrl"}}};
    for (const auto& c : cases) {
        // The pieces join to {"username":"steve","password":"demo"} for the second user.
        auto login = client.Post("/api/v1/auth/password", R"({"username":")" + c.username + R"(","password":"demo"})",
                                 "application/json");
        ASSERT_TRUE(login);
        auto tokens = json::parse(login->body);
        ASSERT_TRUE(tokens) << login->body;
        // A reply without "tokens" gives a null pointer here, so the next assertion fails with the
        // body shown instead of the test crashing.
        const json::Value* access = tokens->get("tokens") ? tokens->get("tokens")->get("accessToken") : nullptr;
        ASSERT_TRUE(access && access->is_string()) << login->body;
        auto me = client.Get("/api/v1/me", {{"Authorization", "Bearer " + access->as_string()}});
        ASSERT_TRUE(me);
        auto user = json::parse(me->body);
        ASSERT_TRUE(user) << me->body;
        for (const auto& key : c.images) {
            auto url = user->string_at(key);
            ASSERT_TRUE(url) << c.username << " " << key;
            // The image URLs are absolute and must name this very server, whose port is known only
            // at run time. The check also has to come before the base is cut off below, which
            // leaves the path for the client.
            ASSERT_TRUE(url->starts_with(server.base_url())) << *url;
            auto image = client.Get(std::string(url->substr(server.base_url().size())));
            ASSERT_TRUE(image);
            EXPECT_EQ(image->status, 200) << *url;
            EXPECT_TRUE(image->body.starts_with(png_signature)) << *url;
            EXPECT_EQ(image->get_header_value("ETag"), "\"" + core::sha256_hex(image->body) + "\"");
        }
        // Two listed images mean the user has a cape, so "demo" must have a capeUrl and "steve"
        // must have none.
        EXPECT_EQ(user->string_at("capeUrl").has_value(), c.images.size() == 2) << c.username;
    }
}

// The pages the launcher's demo links open: the support page and the
// registration page, as HTML; other names and paths are not served.
TEST(DemoServer, ServesTheSitePagesTheLauncherLinksTo) {
    TempDir root;
    fs::copy(fs::path(ORVALIS_SOURCE_DIR) / "tools/community-server/demo", root.path(), fs::copy_options::recursive);
    CommunityServer server(root.path());
    ASSERT_TRUE(server.running()) << server.error();
    httplib::Client client("127.0.0.1", server.port());
    // A page is reached by its name without the extension: /site/register is served and
    // /site/register.html is not. /site and /site/ give the same page, and a path that climbs out
    // through ".." gets 404.
    struct Case {
        std::string path;
        int status;
        std::string text;  // found in the body
    } cases[] = {{"/site", 200, "Поддержка Orvalis"},      {"/site/", 200, "Поддержка Orvalis"},
                 {"/site/register", 200, "Регистрация"},   {"/site/missing", 404, "not found"},
                 {"/site/../api/v1/config.json", 404, ""}, {"/site/register.html", 404, ""}};
    for (const auto& c : cases) {
        auto page = client.Get(c.path);
        ASSERT_TRUE(page) << c.path;
        EXPECT_EQ(page->status, c.status) << c.path;
        EXPECT_NE(page->body.find(c.text), std::string::npos) << c.path << ": " << page->body;
        // The type is checked for pages only, as an error reply need not be HTML.
        if (c.status == 200) EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8") << c.path;
    }
}

}  // namespace
}  // namespace orvalis::testing
