#include "net/http.hpp"

#include "testing/http_server.hpp"
#include "testing/time_scale.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace orvalis::core {
namespace {

using namespace std::chrono_literals;

TEST(StatusText, StandardPhrasesAndUnknownCodes) {
    const std::pair<int, std::string_view> cases[] = {
        {200, "200 OK"},
        {304, "304 Not Modified"},
        {404, "404 Not Found"},
        {418, "418 I'm a teapot"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {599, "599 <unknown status code>"},
        {299, "299 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text) << code;
}

TEST(UrlText, UserInfoIsDroppedForDisplay) {
    EXPECT_EQ(url_for_display("https://user:secret@host:8080/dl/a@b"), "https://host:8080/dl/a@b");
    EXPECT_EQ(url_for_display("http://127.0.0.1:1/dl/x"), "http://127.0.0.1:1/dl/x");
}

TEST(UrlText, BytesAUrlCannotCarryArePercentEncoded) {
    EXPECT_EQ(encode_url("http://h/a b/\xd1\x8f%41?x=1"), "http://h/a%20b/%D1%8F%41?x=1");
}

TEST(UrlText, IndexPathsKeepOnlyPathCharactersAndSlashes) {
    const std::pair<const char*, const char*> rows[] = {
        {"main/notes#1.txt", "main/notes%231.txt"},
        {"what?.txt", "what%3F.txt"},
        {"100%.txt", "100%25.txt"},
        {"%41", "%2541"},
        {"a b\"c<d>e", "a%20b%22c%3Cd%3Ee"},
        {"[x]{y}|^`", "%5Bx%5D%7By%7D%7C%5E%60"},
        {"\xd0\xb6.txt", "%D0%B6.txt"},
        // unreserved, sub-delims, ":", "@" and "/" stay as written
        {"a-._~!$&'()*+,;=:@/b", "a-._~!$&'()*+,;=:@/b"},
        {"config/./x//y", "config/./x//y"},
    };
    for (const auto& [path, url] : rows) EXPECT_EQ(encode_url_path(path), url) << path;
}

HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
}

HttpLimits limits(std::optional<Millis> response, std::optional<Millis> read = std::nullopt) {
    HttpLimits l;
    l.response = response;
    l.read = read;
    return l;
}

class HttpClientTest : public ::testing::Test {
protected:
    HttpClient client(HttpLimits limits = {}) { return HttpClient::create(limits).value(); }
    testing::HttpServer http;
};

TEST_F(HttpClientTest, RedirectsAreFollowedAndTheLastStatusCounts) {
    http.server().Get("/a", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/b"); });
    http.server().Get("/b", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("gone", "text/plain");
    });
    ASSERT_TRUE(http.start());
    auto r = client().send(get(http.url("/a")));
    ASSERT_TRUE(r) << http_cause(r.error());
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "gone");
    EXPECT_EQ(r->header("content-type"), "text/plain");
}

TEST_F(HttpClientTest, RedirectsToOtherProtocolsAndEndlessRedirectsFail) {
    http.server().Get("/ftp",
                      [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
    http.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    ASSERT_TRUE(http.start());
    auto ftp = client().send(get(http.url("/ftp")));
    ASSERT_FALSE(ftp);
    EXPECT_EQ(http_stage(ftp.error()), NetError::Stage::Request);
    auto loop = client().send(get(http.url("/loop")));
    ASSERT_FALSE(loop);
    EXPECT_NE(http_cause(loop.error()).find("redirect"), std::string::npos) << http_cause(loop.error());
    auto file = client().send(get("file:///etc/passwd"));
    EXPECT_FALSE(file);
}

TEST_F(HttpClientTest, HeaderValuesWithLineBreaksAreRefusedBeforeSending) {
    std::atomic<int> hits{0};
    http.server().Get("/h", [&](const httplib::Request&, httplib::Response&) { ++hits; });
    ASSERT_TRUE(http.start());
    HttpRequest req = get(http.url("/h"));
    req.headers = {{"X-A", "v\r\nX-Injected: 1"}};
    auto r = client().send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(http_stage(r.error()), NetError::Stage::Request);
    EXPECT_EQ(hits.load(), 0);
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaders) {
    std::string got_body, got_type, got_auth;
    http.server().Post("/p", [&](const httplib::Request& req, httplib::Response& res) {
        got_body = req.body;
        got_type = req.get_header_value("Content-Type");
        got_auth = req.get_header_value("Authorization");
        res.status = 201;
    });
    ASSERT_TRUE(http.start());
    HttpRequest req = get(http.url("/p"));
    req.method = "POST";
    req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
    req.body = R"({"a":1})";
    auto r = client().send(req);
    ASSERT_TRUE(r) << http_cause(r.error());
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(got_body, R"({"a":1})");
    EXPECT_EQ(got_type, "application/json");
    EXPECT_EQ(got_auth, "Bearer t");
}

TEST_F(HttpClientTest, ResponseHeadLimitEndsASilentServerWithoutResponse) {
    http.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(orvalis::testing::scaled(2s));
        res.set_content("late", "text/plain");
    });
    ASSERT_TRUE(http.start());
    const auto start = std::chrono::steady_clock::now();
    auto r = client(limits(200ms)).send(get(http.url("/slow")));
    ASSERT_FALSE(r);
    EXPECT_EQ(http_stage(r.error()), NetError::Stage::Request);
    EXPECT_NE(http_cause(r.error()).find("timed out"), std::string::npos) << http_cause(r.error());
    // Well short of the server's two seconds, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, orvalis::testing::scaled(1500ms));
}

// A server that sends its head, part of the body, then nothing for a while.
void stalling_body(httplib::Server& s, std::chrono::milliseconds stall) {
    s.Get("/stall", [stall](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100, "application/octet-stream",
                                 [stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) std::this_thread::sleep_for(stall);
                                     std::string piece(50, 'x');
                                     return sink.write(piece.data(), piece.size());
                                 });
    });
}

TEST_F(HttpClientTest, EachWaitForBodyDataHasItsOwnLimit) {
    stalling_body(http.server(), 800ms);
    ASSERT_TRUE(http.start());
    // The head comes at once, so only the read limit can end this.
    auto r = client(limits(5s, 200ms)).send(get(http.url("/stall")));
    ASSERT_FALSE(r);
    EXPECT_EQ(http_stage(r.error()), NetError::Stage::Body);
    EXPECT_NE(http_cause(r.error()).find("timed out"), std::string::npos);
}

TEST_F(HttpClientTest, ReadLimitIsPerWaitNotForTheWholeBody) {
    // Fifteen pieces 100 ms apart: 1.5 s in all, beyond the per-wait limit of
    // one second, while each single wait stays far inside it. The head limit
    // is generous so that only the read limit is under test.
    http.server().Get("/drip", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(15, "application/octet-stream",
                                 [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) std::this_thread::sleep_for(100ms);
                                     return sink.write("x", 1);
                                 });
    });
    ASSERT_TRUE(http.start());
    auto r = client(limits(5s, 1s)).send(get(http.url("/drip")));
    ASSERT_TRUE(r) << http_cause(r.error());
    EXPECT_EQ(r->body, std::string(15, 'x'));
}

StreamOptions cancel_on(const std::atomic<bool>& cancel) {
    StreamOptions o;
    o.cancel = &cancel;
    return o;
}

struct CollectSink final : ResponseSink {
    int status = 0;
    std::string body;
    bool head(int s) override {
        status = s;
        return true;
    }
    bool data(std::string_view chunk) override {
        body.append(chunk);
        return true;
    }
};

TEST_F(HttpClientTest, CancelIsSeenWhileWaitingForBodyData) {
    stalling_body(http.server(), orvalis::testing::scaled(3000ms));
    ASSERT_TRUE(http.start());
    std::atomic<bool> cancel{false};
    // The flag rises with the first piece; the server then stays silent far
    // longer than the cancel may take to be seen.
    struct CancellingSink final : ResponseSink {
        std::atomic<bool>& cancel;
        std::size_t got = 0;
        std::chrono::steady_clock::time_point raised;
        explicit CancellingSink(std::atomic<bool>& c) : cancel(c) {}
        bool head(int) override { return true; }
        bool data(std::string_view chunk) override {
            got += chunk.size();
            raised = std::chrono::steady_clock::now();
            cancel = true;
            return true;
        }
    } sink(cancel);
    auto r = client().stream(get(http.url("/stall")), sink, cancel_on(cancel));
    ASSERT_FALSE(r);
    EXPECT_TRUE(http_cancelled(r.error()));
    EXPECT_EQ(sink.got, 50u);
    EXPECT_LT(std::chrono::steady_clock::now() - sink.raised, orvalis::testing::scaled(2s));
}

TEST_F(HttpClientTest, CancelAlreadySetStillLetsTheStatusArrive) {
    http.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(150ms);
        res.status = 404;
    });
    ASSERT_TRUE(http.start());
    std::atomic<bool> cancel{true};
    CollectSink sink;
    auto r = client().stream(get(http.url("/missing")), sink, cancel_on(cancel));
    EXPECT_EQ(sink.status, 404);
}

TEST_F(HttpClientTest, ConnectionsAreReusedAcrossRequestsOfOneClient) {
    std::mutex m;
    std::set<std::string> peers;
    http.server().Get("/r", [&](const httplib::Request& req, httplib::Response& res) {
        std::scoped_lock lock(m);
        peers.insert(std::to_string(req.remote_port));
        res.set_content("ok", "text/plain");
    });
    ASSERT_TRUE(http.start());
    auto c = client();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(c.send(get(http.url("/r"))));
    EXPECT_EQ(peers.size(), 1u);
}

}  // namespace
}  // namespace orvalis::core

namespace orvalis::core {
namespace {

// A sink that keeps what it is handed.
class CountingSink final : public ResponseSink {
public:
    bool head(int) override { return true; }
    bool data(std::string_view chunk) override {
        got += chunk.size();
        return true;
    }
    std::uint64_t got = 0;
};

// Bodies of exactly the bound, one byte past it (stated and not) and
// without end: the whole-body read and the streamed one stop at the bound
// without handing on a byte past it; a longer error reply is not read either.
TEST_F(HttpClientTest, NoBodyPastTheRequestsBoundIsRead) {
    const std::string ten(10, 'x');
    http.server().Get("/exact",
                      [&](const httplib::Request&, httplib::Response& res) { res.set_content(ten, "text/plain"); });
    http.server().Get(
        "/stated", [&](const httplib::Request&, httplib::Response& res) { res.set_content(ten + "y", "text/plain"); });
    http.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [ten](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(ten.data(), ten.size());
            sink.write("y", 1);
            sink.done();
            return true;
        });
    });
    http.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            static const std::string piece(64 * 1024, ' ');
            return sink.write(piece.data(), piece.size());
        });
    });
    ASSERT_TRUE(http.start());
    struct Row {
        const char* path;
        bool fits;
    };
    for (const Row row : {Row{"/exact", true}, Row{"/stated", false}, Row{"/chunked", false}, Row{"/endless", false}}) {
        SCOPED_TRACE(row.path);
        HttpRequest req = get(http.url(row.path));
        req.max_body = 10;
        auto whole = client().send(req);
        CountingSink sink;
        auto streamed = client().stream(req, sink);
        EXPECT_LE(sink.got, 10u);
        if (row.fits) {
            ASSERT_TRUE(whole) << http_cause(whole.error());
            EXPECT_EQ(whole->body, ten);
            EXPECT_TRUE(streamed) << http_cause(streamed.error());
            continue;
        }
        ASSERT_FALSE(whole);
        EXPECT_EQ(http_stage(whole.error()), NetError::Stage::Body);
        EXPECT_EQ(http_cause(whole.error()), "response body larger than 10 bytes");
        ASSERT_FALSE(streamed);
        EXPECT_EQ(http_cause(streamed.error()), "response body larger than 10 bytes");
    }
}

TEST(HttpStreamHeaders, AStreamingSinkSeesTheFinalResponsesHeaders) {
    testing::HttpServer http;
    http.server().Get("/hop", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/file");
        res.set_header("X-Hop", "1");
    });
    http.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Final", "yes");
        res.set_content(std::string(1000, 'x'), "application/octet-stream");
    });
    ASSERT_TRUE(http.start());
    struct HeaderSink final : ResponseSink {
        int status = 0;
        std::vector<HttpHeader> headers;
        bool head(int) override { return false; }
        bool head_with_headers(int s, const std::vector<HttpHeader>& h) override {
            status = s;
            headers = h;
            return true;
        }
        bool data(std::string_view) override { return true; }
    } sink;
    HttpRequest req;
    req.url = http.url("/hop");
    ASSERT_TRUE(HttpClient::create({}).value().stream(req, sink));
    EXPECT_EQ(sink.status, 200);
    auto has = [&](std::string_view name, std::string_view value) {
        return std::any_of(sink.headers.begin(), sink.headers.end(),
                           [&](const HttpHeader& h) { return h.name == name && h.value == value; });
    };
    EXPECT_TRUE(has("X-Final", "yes"));
    EXPECT_TRUE(has("Content-Length", "1000"));
    EXPECT_FALSE(has("X-Hop", "1"));
}

}  // namespace
}  // namespace orvalis::core

namespace orvalis::core {
namespace {

// Chunked replies whose framing is written by hand, on a reply without a
// stated length: `{}` as one chunk, the last chunk, then `trailers` lines
// of trailers (none: without end) and the blank line.
void trailing(httplib::Server& s, const char* path, std::optional<int> trailers) {
    s.Get(path, [trailers](const httplib::Request&, httplib::Response& res) {
        res.set_header("Transfer-Encoding", "chunked");
        auto sent = std::make_shared<int>(0);
        res.set_content_provider("application/json", [trailers, sent](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write("2\r\n{}\r\n0\r\n", 10);
            if (trailers && *sent >= *trailers) {
                sink.write("\r\n", 2);
                sink.done();
                return true;
            }
            ++*sent;
            static const std::string line = "X-Trailer: " + std::string(50, 'a') + "\r\n";
            return sink.write(line.data(), line.size());
        });
    });
}

// A head or trailers past the bound end the request, whether the reply is
// read whole or streamed; a few trailers are read past.
TEST_F(HttpClientTest, HeadsAndTrailersPastTheirBoundEndTheRequest) {
    trailing(http.server(), "/endless-trailers", std::nullopt);
    trailing(http.server(), "/few-trailers", 10);
    http.server().Get("/many-headers", [](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 2000; ++i) res.set_header(fmt::format("X-H{}", i), "v");
        res.set_content("{}", "application/json");
    });
    http.server().Get("/long-line", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Long", std::string(200 * 1024, 'a'));
        res.set_content("{}", "application/json");
    });
    ASSERT_TRUE(http.start());
    struct Row {
        const char* path;
        std::optional<std::string> text;  // none: the body arrives
        NetError::Stage kind = NetError::Stage::Body;
    };
    const Row rows[] = {
        {"/endless-trailers", head_limit_text(), NetError::Stage::Body},
        {"/few-trailers", std::nullopt},
        {"/many-headers", head_limit_text(), NetError::Stage::Request},
        {"/long-line", head_line_limit_text(), NetError::Stage::Request},
    };
    EXPECT_EQ(head_limit_text(), "response headers larger than 262144 bytes or 1000 lines");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const auto start = std::chrono::steady_clock::now();
        auto whole = client().send(get(http.url(row.path)));
        CountingSink sink;
        auto streamed = client().stream(get(http.url(row.path)), sink);
        EXPECT_LT(std::chrono::steady_clock::now() - start, orvalis::testing::scaled(3s));
        if (!row.text) {
            ASSERT_TRUE(whole) << http_cause(whole.error());
            EXPECT_EQ(whole->body, "{}");
            EXPECT_TRUE(streamed) << http_cause(streamed.error());
            continue;
        }
        ASSERT_FALSE(whole);
        EXPECT_EQ(http_cause(whole.error()), *row.text);
        EXPECT_EQ(http_stage(whole.error()), row.kind);
        ASSERT_FALSE(streamed);
        EXPECT_EQ(http_cause(streamed.error()), *row.text);
    }
}

// A body that keeps coming, a byte at a time, within every single wait:
// the whole-request bound and the rate floor each end it, and a body fast
// enough for the floor passes it.
TEST_F(HttpClientTest, AWholeRequestBoundAndARateFloorEndATrickle) {
    const auto gap = orvalis::testing::scaled(50ms);
    http.server().Get("/trickle", [gap](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/octet-stream",
                                 [gap](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) std::this_thread::sleep_for(gap);
                                     return sink.write("x", 1);
                                 });
    });
    http.server().Get("/steady", [gap](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(2000, "application/octet-stream",
                                 [gap](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) std::this_thread::sleep_for(gap);
                                     return sink.write(std::string(500, 'x').data(), 500);
                                 });
    });
    ASSERT_TRUE(http.start());
    const auto bound = orvalis::testing::scaled(600ms);
    HttpLimits whole = limits(std::nullopt, orvalis::testing::scaled(1s));
    whole.total = bound;
    HttpLimits floor = limits(std::nullopt, orvalis::testing::scaled(1s));
    floor.min_rate = HttpLimits::Rate{.bytes = 100, .window = bound};
    struct Row {
        const char* name;
        HttpLimits limits;
        const char* path;
        std::string text;  // empty: the body arrives
    };
    const Row rows[] = {
        {"whole", whole, "/trickle",
         fmt::format("operation timed out: request not complete within {} ms", bound.count())},
        {"floor", floor, "/trickle",
         fmt::format("operation too slow: fewer than 100 bytes within {} ms", bound.count())},
        {"floor_met", floor, "/steady", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = std::chrono::steady_clock::now();
        CountingSink sink;
        auto r = client(row.limits).stream(get(http.url(row.path)), sink);
        const auto took = std::chrono::steady_clock::now() - start;
        if (row.text.empty()) {
            EXPECT_TRUE(r) << http_cause(r.error());
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(http_cause(r.error()), row.text);
        EXPECT_EQ(http_stage(r.error()), NetError::Stage::Body);
        // The trickle alone would take 50 s.
        EXPECT_LT(took, bound * 3);
    }
}

}  // namespace
}  // namespace orvalis::core
