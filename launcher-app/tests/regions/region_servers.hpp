#pragma once

// Loopback community servers that act as regions, and the documents the
// region tests serve.

#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app::test {

// One region: its own scenario folder and server.
struct RegionServer {
    std::string id;
    orvalis::testing::TempDir root;
    std::unique_ptr<orvalis::testing::CommunityServer> server;

    // {"faults":{"/api/v1/ping":{...}}} for this region; "" for none.
    RegionServer(std::string region_id, std::string_view ping_fault) : id(std::move(region_id)) {
        if (!ping_fault.empty())
            orvalis::testing::write_scenario(root.path(),
                                             fmt::format(R"({{"faults":{{"/api/v1/ping":{}}}}})", ping_fault));
        server = std::make_unique<orvalis::testing::CommunityServer>(root.path());
    }

    std::string base() const { return server->base_url(); }
    std::string record(std::string_view api_suffix = "/api/v1") const {
        return fmt::format(R"({{"id":"{}","name":"Регион {}","apiUrl":"{}{}","dlUrl":"{}/dl"}})", id, id, base(),
                           api_suffix, base());
    }
    void serve_config(std::string_view text) const { orvalis::testing::write_file(root / "api/v1/config.json", text); }
};

// A whole configuration document with the given region records.
inline std::string config_with_regions(const std::vector<std::string>& records,
                                       std::string_view min_version = "0.3.1") {
    std::string list;
    for (const auto& r : records) list += (list.empty() ? "" : ",") + r;
    return fmt::format(
        R"({{"minLauncherVersion":"{}","deepLinkScheme":"orvalis","authLoginUrl":"https://id.example.test/login",)"
        R"("regions":[{}],"guard":{{"path":"guard/guard.jar","sha256":"00"}}}})",
        min_version, list);
}

// A loopback port held for as long as this lives: the socket is bound (so
// nobody else gets the port); with `listens` it takes connections into its
// queue and never answers, without it it refuses them.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listens) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        auto* raw = reinterpret_cast<sockaddr*>(&addr);
        if (fd_ < 0 || ::bind(fd_, raw, len) != 0 || (listens && ::listen(fd_, 1024) != 0) ||
            ::getsockname(fd_, raw, &len) != 0) {
            ADD_FAILURE() << (listens ? "cannot listen on a loopback socket" : "cannot bind a loopback socket");
            return;
        }
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port that refuses connections.
class ClosedPort : public LoopbackPort {
public:
    ClosedPort() : LoopbackPort(false) {}
};

// A loopback port that takes connections into its queue and never answers.
class SilentPort : public LoopbackPort {
public:
    SilentPort() : LoopbackPort(true) {}
};

inline std::shared_ptr<AppState> make_state(const fs::path& data_dir, std::string base_url) {
    AppStateInit init;
    init.data_dir = data_dir;
    init.base_url = std::move(base_url);
    return std::make_shared<AppState>(std::move(init));
}

}  // namespace orvalis::app::test
