// community-server --root DIR [--port N] [--log FILE] [--key FILE]
//
// Serves the scenario in DIR over HTTP on 127.0.0.1: files under /dl/...,
// the API under /api/v1/..., faults per path from DIR/scenario.json. Prints
// the port on the first line of stdout and logs every request as a JSON line.

#include "request_log.hpp"
#include "scenario.hpp"
#include "server.hpp"
#include "testing/listen_backlog.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace community {
namespace {

struct Options {
    fs::path root;
    int port = 0;
    std::optional<fs::path> log;
    std::optional<fs::path> key;
};

std::optional<Options> parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        std::string_view v = argv[++i];
        if (a == "--root") {
            o.root = fs::path(v);
        } else if (a == "--port") {
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), o.port);
            if (ec != std::errc() || p != v.data() + v.size() || o.port < 0 || o.port > 65535) return std::nullopt;
        } else if (a == "--log") {
            o.log = fs::path(v);
        } else if (a == "--key") {
            o.key = fs::path(v);
        } else {
            return std::nullopt;
        }
    }
    if (o.root.empty()) return std::nullopt;
    return o;
}

// Trickle and cut need the body sent piece by piece.
void stream_body(const Fault& fault, httplib::Response& res) {
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    auto sent = std::make_shared<std::size_t>(0);
    std::string type =
        res.has_header("Content-Type") ? res.get_header_value("Content-Type") : std::string("application/octet-stream");
    res.headers.erase("Content-Type");  // the content provider sets it again
    res.set_content_provider(
        body->size(), type, [body, sent, fault](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::size_t piece = fault.trickle_bytes ? std::min(fault.trickle_bytes, length) : length;
            if (fault.cut_after) {
                if (*sent >= *fault.cut_after) return false;
                piece = std::min(piece, *fault.cut_after - *sent);
            }
            if (*sent > 0 && fault.trickle_interval.count() > 0) std::this_thread::sleep_for(fault.trickle_interval);
            if (!sink.write(body->data() + offset, piece)) return false;
            *sent += piece;
            return true;
        });
}

// The body, then the extra bytes in pieces of 64 KiB, until they are all
// sent, without end, or until the client goes away.
void extend_body(const Fault& fault, httplib::Response& res) {
    struct State {
        std::string body;
        std::string piece;
        std::uint64_t extra_sent = 0;
    };
    auto state = std::make_shared<State>();
    state->body = std::move(res.body);
    state->piece.assign(64 * 1024, fault.extra_fill);
    res.body.clear();
    std::string type =
        res.has_header("Content-Type") ? res.get_header_value("Content-Type") : std::string("application/octet-stream");
    res.headers.erase("Content-Type");
    const auto limit = fault.extra_bytes;
    auto send = [state, limit](std::size_t offset, httplib::DataSink& sink) {
        if (offset < state->body.size()) return sink.write(state->body.data() + offset, state->body.size() - offset);
        std::uint64_t n = state->piece.size();
        if (limit) {
            if (state->extra_sent >= *limit) {
                sink.done();
                return true;
            }
            n = std::min<std::uint64_t>(n, *limit - state->extra_sent);
        }
        if (!sink.write(state->piece.data(), static_cast<std::size_t>(n))) return false;
        state->extra_sent += n;
        return true;
    };
    if (limit && fault.extra_declared) {
        res.set_content_provider(
            state->body.size() + static_cast<std::size_t>(*limit), type,
            [send](std::size_t offset, std::size_t, httplib::DataSink& sink) { return send(offset, sink); });
    } else {
        res.set_chunked_content_provider(type, send);
    }
}

// The body as one chunk and the last chunk, then trailer lines: the chunk
// framing is written here, on a reply without a stated length.
void trail_body(const Fault& fault, httplib::Response& res) {
    struct State {
        std::string head;
        std::uint64_t lines = 0;
    };
    auto state = std::make_shared<State>();
    if (!res.body.empty()) state->head = fmt::format("{:x}\r\n{}\r\n", res.body.size(), res.body);
    state->head += "0\r\n";
    res.body.clear();
    std::string type =
        res.has_header("Content-Type") ? res.get_header_value("Content-Type") : std::string("application/octet-stream");
    res.headers.erase("Content-Type");
    res.set_header("Transfer-Encoding", "chunked");
    const auto limit = fault.trailer_lines;
    res.set_content_provider(type, [state, limit](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(state->head.data(), state->head.size());
        if (limit && state->lines >= *limit) {
            sink.write("\r\n", 2);
            sink.done();
            return true;
        }
        // 64 KiB of lines at a time.
        static const std::string piece = [] {
            std::string p;
            while (p.size() < 64 * 1024) p += "X-Trailer: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
            return p;
        }();
        std::size_t n = piece.size();
        constexpr std::size_t kLine = 64;
        if (limit) n = std::min<std::uint64_t>(n / kLine, *limit - state->lines) * kLine;
        state->lines += n / kLine;
        return sink.write(piece.data(), n);
    });
}

void apply_body_faults(const Fault& fault, httplib::Response& res) {
    if (fault.wrong_bytes)
        std::transform(res.body.begin(), res.body.end(), res.body.begin(),
                       [](char c) { return static_cast<char>(~static_cast<unsigned char>(c)); });
    if (fault.trailers) trail_body(fault, res);
    else if (fault.extra) extend_body(fault, res);
    else if (fault.trickle_bytes || fault.cut_after) stream_body(fault, res);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view opaque(std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; }

// If-None-Match against the reply's tag: "*" or any listed tag, compared weakly.
bool tag_matches(std::string_view if_none_match, std::string_view tag) {
    while (!if_none_match.empty()) {
        const auto comma = if_none_match.find(',');
        const auto item = trim(if_none_match.substr(0, comma));
        if (item == "*" || (!item.empty() && opaque(item) == opaque(tag))) return true;
        if (comma == std::string_view::npos) break;
        if_none_match.remove_prefix(comma + 1);
    }
    return false;
}

// A /dl file carries a tag of its bytes; the scenario may replace or drop it.
// A request that names the tag gets 304 without a body.
void apply_entity_tag(const std::optional<Fault>& fault, const httplib::Request& req, httplib::Response& res) {
    if (!res.has_header("ETag")) return;
    if (fault && fault->etag) {
        res.headers.erase("ETag");
        if (!*fault->etag) return;
        res.set_header("ETag", **fault->etag);
    }
    if (!req.has_header("If-None-Match") ||
        !tag_matches(req.get_header_value("If-None-Match"), res.get_header_value("ETag")))
        return;
    res.status = 304;
    res.body.clear();
    res.headers.erase("Content-Type");
}

void serve(const Route& route, const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
    ctx.log->write(req);
    auto fault = ctx.scenario->take(req.path);
    if (fault && fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
    if (fault && fault->status) {
        res.status = *fault->status;
        if (fault->location) res.set_header("Location", *fault->location);
        res.set_content(fault->body, "text/plain");
    } else {
        route.handler(req, res, ctx);
        apply_entity_tag(fault, req, res);
    }
    // httplib cuts any body to a requested range, an error's too. Ranges are
    // for files, whose handler leaves the status to httplib (200, or 206 for
    // a range); a status set by a route or a fault gets its whole body.
    if (res.status != -1) const_cast<httplib::Request&>(req).ranges.clear();
    if (fault) apply_body_faults(*fault, res);
}

void mount(httplib::Server& server, const Route& route, ServerContext& ctx) {
    auto h = [&route, &ctx](const httplib::Request& req, httplib::Response& res) { serve(route, req, res, ctx); };
    const auto& p = route.pattern;
    if (route.method == "GET") server.Get(p, h);
    else if (route.method == "POST") server.Post(p, h);
    else if (route.method == "PUT") server.Put(p, h);
    else if (route.method == "DELETE") server.Delete(p, h);
    else if (route.method == "PATCH") server.Patch(p, h);
    else if (route.method == "OPTIONS") server.Options(p, h);
}

int run(const Options& o) {
    Scenario scenario(o.root / "scenario.json");
    if (auto err = scenario.load()) {
        std::cerr << "community-server: " << *err << "\n";
        return 2;
    }
    RequestLog log;
    if (o.log && !log.open(*o.log)) {
        std::cerr << "community-server: cannot open the log " << o.log->string() << "\n";
        return 2;
    }
    ServerContext ctx;
    ctx.root = o.root;
    ctx.key_file = o.key;
    ctx.scenario = &scenario;
    ctx.log = &log;

    RouteTable table;
    register_routes(table, ctx);
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"})
        table.add(method, ".*", [](const httplib::Request&, httplib::Response& res, ServerContext&) {
            answer_json(res, 404, R"({"error":"not found"})");
        });

    httplib::Server server;
    // Every keep-alive connection holds a pool thread; the downloader keeps 16 open.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_keep_alive_max_count(100000);
    // The head and the body go out in separate writes; without this each
    // reply waits for the client's delayed ACK.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_timeout(2);
    server.set_payload_max_length(64 * 1024 * 1024);
    for (const auto& route : table.routes()) mount(server, route, ctx);

    int port = o.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port < 0) port = 0;
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = 0;
    }
    if (port == 0) {
        std::cerr << "community-server: cannot listen on 127.0.0.1\n";
        return 2;
    }
    orvalis::testing::widen_listen_backlog(port);
    std::printf("%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace
}  // namespace community

int main(int argc, char** argv) {
    auto options = community::parse_args(argc, argv);
    if (!options) {
        std::cerr << "usage: community-server --root DIR [--port N] [--log FILE] [--key FILE]\n";
        return 2;
    }
    return community::run(*options);
}
