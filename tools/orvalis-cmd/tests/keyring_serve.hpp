#pragma once

// The fixture of the tests that run one `orvalis-cmd --serve` process against
// a loopback community server with the session kept in a real keyring (they
// run under scripts/test-keyring): the server with a signed-in account's
// scenario, the data folder, the events file, and the replies and events read.

#include "index/model.hpp"
#include "serve_process.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvalis::test {

inline constexpr std::string_view kConfigWithoutRegions =
    R"({"minLauncherVersion":"0.3.0","deepLinkScheme":"orvalis","authLoginUrl":"{{base}}/login",)"
    R"("regions":[],"guard":{"path":"agents/guard.jar","sha256":"0000000000000000000000000000000000000000000000000000000000000000"},)"
    R"("authlibInjector":null,"hytaleSessionUrl":null})";

// The account "u" with the password "pw", as a scenario lists it.
inline constexpr std::string_view kKeyringAccount =
    R"({"username":"u","password":"pw","user":{"userId":"id","username":"u","uuid":"uu"}})";

// The Minecraft client "mc": version "t1", main class TestGame, the runtime "jre17".
inline orvalis::core::ClientIndex script_game_index() {
    orvalis::core::ClientIndex index;
    index.format_version = 1;
    index.client_id = "mc";
    index.profile.name = "Test";
    index.profile.runtime = "jre17";
    index.profile.jvm.memory = {256, 128, 512};
    orvalis::core::VersionBlock v;
    v.id = "t1";
    v.java_major = 17;
    v.main_class = "TestGame";
    v.client_jar.path = "versions/t1/t1.jar";
    v.asset_index.id = "t1";
    index.version = v;
    return index;
}

// The Hytale client "hy": the runtime "jre17", its launch Client/game.sh with `args`.
inline orvalis::core::ClientIndex hytale_session_index(std::vector<std::string> args) {
    orvalis::core::ClientIndex index;
    index.format_version = 1;
    index.client_id = "hy";
    index.profile.name = "Hytale";
    index.profile.game = orvalis::core::Game::Hytale;
    index.profile.runtime = "jre17";
    index.profile.jvm.memory = {1024, 512, 2048};
    index.profile.launch = orvalis::core::NativeLaunch{"Client/game.sh", std::move(args), std::nullopt};
    return index;
}

class KeyringServe : public ::testing::Test {
protected:
    // Skipped outside scripts/test-keyring; else the configuration without
    // regions and `scenario` published, and the server started.
    void start_server(std::string_view scenario) {
        const char* flag = std::getenv("ORVALIS_KEYRING_TEST");
        if (flag == nullptr || std::string(flag) != "1") GTEST_SKIP() << "runs only under scripts/test-keyring";
        orvalis::testing::write_file(root / "api/v1/config.json", kConfigWithoutRegions);
        orvalis::testing::write_scenario(root.path(), scenario);
        server = std::make_unique<orvalis::testing::CommunityServer>(root.path());
        ASSERT_TRUE(server->running()) << server->error();
    }

    // The environment of orvalis-cmd: the data folder, the server and the keyring's bus.
    std::map<std::string, std::string> env() const {
        auto e = serve_env(data, server->base_url());
        add_keyring_bus(e);
        return e;
    }
    std::unique_ptr<ServeProcess> serve() const {
        return std::make_unique<ServeProcess>(ORVALIS_BINARY_DIR "/bin/orvalis-cmd",
                                              std::vector<std::string>{"--events", events.string()}, env());
    }
    // Sends the command and answers its reply line, or "<no reply>" after `limit`.
    static std::string ask(ServeProcess& s, int id, std::string_view command, std::string_view args,
                           std::chrono::seconds limit) {
        s.send(fmt::format(R"({{"id":{},"command":"{}","args":{}}})", id, command, args));
        return s.line(limit).value_or("<no reply>");
    }
    // Every event line so far, in order.
    std::vector<std::string> event_lines() const {
        std::vector<std::string> out;
        std::ifstream in(events);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Waits for an event line from the `from`th on that holds `text`.
    bool wait_for_event(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(60),
                        std::size_t from = 0) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto all = event_lines();
            for (std::size_t i = from; i < all.size(); ++i)
                if (all[i].find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    orvalis::testing::TempDir root;
    orvalis::testing::TempDir home;
    std::filesystem::path data = home / "data";
    std::filesystem::path events = home / "events.jsonl";
    std::unique_ptr<orvalis::testing::CommunityServer> server;
};

}  // namespace orvalis::test
