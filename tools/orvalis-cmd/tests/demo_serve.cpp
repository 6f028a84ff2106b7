/*
 * Puts a private copy of the demo data behind a community server and runs a serve process against
 * that server. SetUp makes the copy, faults writes a scenario into it, and start creates the
 * server before the process, whose environment needs the server's base URL. Call start before
 * replies, which reads from the process that start creates.
 */
#include "demo_serve.hpp"

#include "json/reader.hpp"

#include <fmt/format.h>

namespace orvalis::test {

namespace fs = std::filesystem;

namespace {

const fs::path kDemo = fs::path(ORVALIS_BINARY_DIR) / "demo";
const fs::path kDevKey = fs::path(ORVALIS_BINARY_DIR) / "dev-keys/index-signing.pem";

}  // namespace

void DemoServe::SetUp() {
    if (!fs::exists(kDemo / "dl/clients/demo/index.json")) GTEST_SKIP() << "no demo data (no JDK at build time)";
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    fs::copy(kDemo, root, fs::copy_options::recursive);
}

void DemoServe::faults(std::string_view json) {
    orvalis::testing::write_scenario(root, fmt::format(R"({{"faults": {}}})", json));
}

void DemoServe::start(const fs::path& path_first) {
    orvalis::testing::CommunityServer::Options options;
    options.key = kDevKey;
    server = std::make_unique<orvalis::testing::CommunityServer>(root, options);
    ASSERT_TRUE(server->running()) << server->error();
    auto env = serve_env(data, server->base_url());
    if (!path_first.empty()) env["PATH"] = path_first.string() + ":" + env["PATH"];
    serve = std::make_unique<ServeProcess>(fs::path(ORVALIS_BINARY_DIR) / "bin/orvalis-cmd",
                                           std::vector<std::string>{"--events", events.string()}, env);
    ASSERT_TRUE(serve->started());
}

std::map<std::string, std::string> DemoServe::replies(std::size_t n) {
    std::map<std::string, std::string> out;
    // Counts distinct ids: a repeated id overwrites its line and brings the loop no closer to n.
    while (out.size() < n) {
        auto line = serve->line(std::chrono::seconds(60));
        // No line ends the wait early, so the map can hold fewer than n replies.
        if (!line) break;
        auto v = json::parse(*line);
        if (!v || !v->get("id")) continue;
        out[v->get("id")->as_string()] = *line;
    }
    return out;
}

}  // namespace orvalis::test
