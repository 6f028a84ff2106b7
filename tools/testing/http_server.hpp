#pragma once

// An in-process cpp-httplib server on 127.0.0.1, port 0, for tests that need
// handlers of their own (stalls, redirects, odd replies). Heavier than the
// other helpers: include it only where a custom server is needed.
//
//     orvalis::testing::HttpServer http;
//     http.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
//     ASSERT_TRUE(http.start());
//     ... http.url("/x") ...

#include <httplib.h>

#include <string>
#include <string_view>
#include <thread>

namespace orvalis::testing {

class HttpServer {
public:
    HttpServer() = default;
    ~HttpServer() { stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    httplib::Server& server() { return server_; }
    bool start();  // after the handlers are set
    void stop();
    int port() const { return port_; }
    std::string url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace orvalis::testing
