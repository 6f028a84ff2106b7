#pragma once

// Starts tools/community-server as a real child process on 127.0.0.1 port 0
// and reads what it logged. The server serves <root>/dl/... and
// <root>/api/v1/..., with faults from <root>/scenario.json (see
// tools/community-server/README.md).
//
//     orvalis::testing::TempDir dir;
//     orvalis::testing::write_file(dir / "dl/clients/a/index.json", "{}");
//     orvalis::testing::write_scenario(dir.path(), R"({"faults":{"/dl/x":{"status":503}}})");
//     orvalis::testing::CommunityServer server(dir.path());
//     ASSERT_TRUE(server.running()) << server.error();
//     ... server.dl_base() ...
//     EXPECT_EQ(server.count("/dl/x"), 3u);

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalis::testing {

struct LoggedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // as sent, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The header's value (name compared without regard to case), or none.
    std::optional<std::string> header(std::string_view name) const;
};

class CommunityServer {
public:
    struct Options {
        std::optional<std::filesystem::path> key;  // --key: Ed25519 private key (PEM) for signing
        std::vector<std::string> extra_args;
    };

    explicit CommunityServer(const std::filesystem::path& root);
    CommunityServer(const std::filesystem::path& root, Options options);
    ~CommunityServer();  // stops the server (SIGTERM, then waits)
    CommunityServer(const CommunityServer&) = delete;
    CommunityServer& operator=(const CommunityServer&) = delete;

    bool running() const { return port_ != 0; }
    const std::string& error() const { return error_; }  // why it did not start
    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    std::string dl_base() const;   // base_url() + "/dl"
    std::string api_base() const;  // base_url() + "/api/v1"

    const std::filesystem::path& log_path() const { return log_; }
    std::vector<LoggedRequest> requests() const;
    // Requests whose path (query left out) equals `path`.
    std::size_t count(std::string_view path) const;
    void clear_log() const;

    void stop();

private:
    std::filesystem::path log_;
    int pid_ = -1;
    int port_ = 0;
    std::string error_;
};

// The server binary the helpers start: $ORVALIS_COMMUNITY_SERVER, else the build tree's bin/community-server.
std::filesystem::path community_server_binary();

// Replaces <root>/scenario.json at once; the running server reads it again at its next request.
void write_scenario(const std::filesystem::path& root, std::string_view json_text);

}  // namespace orvalis::testing
