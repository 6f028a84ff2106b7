/*
 * Binds the port before starting the thread that accepts connections, so the port is known and its
 * queue widened before start() returns; stop() ends the loop and joins the thread.
 */
#include "testing/http_server.hpp"

#include "testing/listen_backlog.hpp"

#include <chrono>

namespace orvalis::testing {

bool HttpServer::start() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        port_ = 0;
        return false;
    }
    widen_listen_backlog(port_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void HttpServer::stop() {
    // Without a started thread there is nothing to join, so repeated calls do nothing.
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

std::string HttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace orvalis::testing
