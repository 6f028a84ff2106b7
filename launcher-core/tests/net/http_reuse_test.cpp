// One pooled handle serves request after request: what one request set up
// (its method, headers, body, its response's header lines, its receive
// buffer) must never show in the next.

#include "net/http.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

struct Seen {
    std::string method;
    std::string body;
    std::string header;  // X-Mark's value, empty when absent
};

class HandleReuseTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::scoped_lock lock(m);
                seen.push_back({req.method, req.body, req.get_header_value("X-Mark")});
            }
            res.set_content("ok", "text/plain");
        };
        http.server().Get("/r", record);
        http.server().Post("/r", record);
        http.server().Put("/r", record);
        // HEAD is answered by the GET handler.
        ASSERT_TRUE(http.start());
    }
    std::mutex m;
    std::vector<Seen> seen;
    testing::HttpServer http;
};

HttpRequest request(std::string url, std::string method, std::optional<std::string> mark,
                    std::optional<std::string> body) {
    HttpRequest r;
    r.url = std::move(url);
    r.method = std::move(method);
    if (mark) r.headers.push_back({"X-Mark", *mark});
    r.body = std::move(body);
    return r;
}

// Requests of every shape in turn on one client whose pool holds one handle
// (they run one after the other): each reaches the server as it was made,
// whatever came before it on the same handle.
TEST_F(HandleReuseTest, EachRequestCarriesOnlyWhatItSetsWhateverCameBefore) {
    struct Row {
        const char* method;
        std::optional<std::string> mark;
        std::optional<std::string> body;
    };
    const Row rows[] = {
        {"GET", std::nullopt, std::nullopt},  {"GET", std::nullopt, std::nullopt}, {"POST", "a", "{}"},
        {"GET", std::nullopt, std::nullopt},  {"GET", "b", std::nullopt},          {"GET", std::nullopt, std::nullopt},
        {"HEAD", std::nullopt, std::nullopt}, {"GET", std::nullopt, std::nullopt}, {"PUT", std::nullopt, "x"},
        {"GET", std::nullopt, std::nullopt},  {"GET", std::nullopt, std::nullopt},
    };
    auto client = HttpClient::create({}).value();
    for (const Row& row : rows) {
        auto r = client.send(request(http.url("/r"), row.method, row.mark, row.body));
        ASSERT_TRUE(r) << row.method << ": " << http_cause(r.error());
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, std::string_view(row.method) == "HEAD" ? "" : "ok") << row.method;
    }
    ASSERT_EQ(seen.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(fmt::format("request {} ({})", i, rows[i].method));
        EXPECT_EQ(seen[i].method, rows[i].method);
        EXPECT_EQ(seen[i].body, rows[i].body.value_or(""));
        EXPECT_EQ(seen[i].header, rows[i].mark.value_or(""));
    }
}

// Replies with many header lines, then fewer and shorter ones, then many
// again, on one handle: each reply's headers are its own, none left over
// from a longer head before it, none cut short.
TEST(HandleReuse, EachReplysHeadersAreItsOwn) {
    testing::HttpServer http;
    const std::vector<std::vector<std::pair<std::string, std::string>>> replies = {
        {{"X-One", std::string(300, 'a')}, {"X-Two", "second"}, {"X-Three", "third"}},
        {{"X-One", "b"}},
        {},
        {{"X-Two", std::string(40, 'c')}, {"X-Four", "d"}},
    };
    http.server().Get(R"(/h/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        for (const auto& [name, value] : replies.at(std::stoul(req.matches[1]))) res.set_header(name, value);
        res.set_content("body", "text/plain");
    });
    ASSERT_TRUE(http.start());
    struct Keep final : ResponseSink {
        std::vector<HttpHeader> headers;
        bool head(int) override { return true; }
        bool head_with_headers(int, const std::vector<HttpHeader>& h) override {
            headers = h;
            return true;
        }
        bool data(std::string_view) override { return true; }
    };
    auto client = HttpClient::create({}).value();
    // Both ways of reading a reply, each reply twice, so that every reply
    // follows one with more, fewer or the same lines.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < replies.size(); ++i) {
            SCOPED_TRACE(fmt::format("round {} reply {}", round, i));
            const std::string url = http.url(fmt::format("/h/{}", i));
            std::vector<HttpHeader> got;
            if (round == 0) {
                Keep sink;
                HttpRequest req;
                req.url = url;
                ASSERT_TRUE(client.stream(req, sink));
                got = sink.headers;
            } else {
                HttpRequest req;
                req.url = url;
                auto r = client.send(req);
                ASSERT_TRUE(r);
                got = r->headers;
            }
            // Every header the reply set, with its whole value, and nothing else
            // of the names the replies use.
            for (const auto& [name, value] : replies[i]) {
                const auto at =
                    std::find_if(got.begin(), got.end(), [&](const HttpHeader& h) { return h.name == name; });
                ASSERT_NE(at, got.end()) << name;
                EXPECT_EQ(at->value, value) << name;
            }
            for (const HttpHeader& h : got) {
                if (!h.name.starts_with("X-")) continue;
                EXPECT_TRUE(std::any_of(replies[i].begin(), replies[i].end(),
                                        [&](const auto& sent) { return sent.first == h.name; }))
                    << "left over: " << h.name << ": " << h.value;
            }
            EXPECT_EQ(
                std::count_if(got.begin(), got.end(), [](const HttpHeader& h) { return h.name == "Content-Length"; }),
                1);
        }
    }
}

// A request's receive buffer is sized by its body's bound: bodies of every
// size around the buffer's edges, under heads far larger than the buffer,
// arrive whole and exact, streamed and read whole alike, and no piece a
// stream hands on is larger than the chunk it asked for.
TEST(HandleReuse, BodiesArriveWholeWhateverTheirBoundAndTheirHead) {
    testing::HttpServer http;
    const std::uint64_t sizes[] = {0, 1, 1000, 16 * 1024 - 1, 16 * 1024, 16 * 1024 + 1, 40 * 1024, 300 * 1024 + 7};
    const std::size_t heads[] = {0, 48 * 1024};
    auto body_of = [](std::uint64_t n) {
        std::string b(n, '\0');
        for (std::uint64_t i = 0; i < n; ++i) b[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        return b;
    };
    http.server().Get(R"(/b/(\d+)/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::size_t head = std::stoul(req.matches[2]);
        for (std::size_t i = 0; i * 1000 < head; ++i) res.set_header(fmt::format("X-Pad-{}", i), std::string(990, 'p'));
        res.set_content(body_of(std::stoull(req.matches[1])), "application/octet-stream");
    });
    ASSERT_TRUE(http.start());
    struct Gather final : ResponseSink {
        std::string got;
        std::size_t largest = 0;
        bool head(int status) override { return status == 200; }
        bool data(std::string_view chunk) override {
            got.append(chunk);
            largest = std::max(largest, chunk.size());
            return true;
        }
    };
    auto client = HttpClient::create({}).value();
    // A small chunk still bounds every piece the sink is handed.
    for (const std::size_t chunk : {std::size_t{4096}, std::size_t{256 * 1024}}) {
        for (const std::size_t head : heads) {
            for (const std::uint64_t size : sizes) {
                SCOPED_TRACE(fmt::format("body {} head {} chunk {}", size, head, chunk));
                HttpRequest req;
                req.url = http.url(fmt::format("/b/{}/{}", size, head));
                req.max_body = size;
                Gather sink;
                auto streamed = client.stream(req, sink, StreamOptions{.chunk = chunk});
                ASSERT_TRUE(streamed) << http_cause(streamed.error());
                EXPECT_TRUE(sink.got == body_of(size)) << "streamed " << sink.got.size() << " bytes";
                EXPECT_LE(sink.largest, chunk);
                auto whole = client.send(req);
                ASSERT_TRUE(whole) << http_cause(whole.error());
                EXPECT_TRUE(whole->body == body_of(size)) << "read " << whole->body.size() << " bytes";
            }
        }
    }
}

}  // namespace
}  // namespace orvalis::core
