#pragma once

// Loopback community servers that act as regions, and the documents the
// region tests serve.

#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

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
    void serve_config(std::string_view text) const {
        orvalis::testing::write_file(root / "api/v1/config.json", text);
    }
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

// The port of a server that was started and stopped again: nothing answers there.
inline std::string closed_base() {
    orvalis::testing::TempDir root;
    orvalis::testing::CommunityServer server(root.path());
    const auto base = server.base_url();
    server.stop();
    return base;
}

inline std::shared_ptr<AppState> make_state(const fs::path& data_dir, std::string base_url) {
    AppStateInit init;
    init.data_dir = data_dir;
    init.base_url = std::move(base_url);
    return std::make_shared<AppState>(std::move(init));
}

}  // namespace orvalis::app::test
