#pragma once

// The fixture of the tests that drive one `orvalis-cmd --serve` process
// against the demo client the build makes (<build>/demo): a copy of the demo
// data served by a loopback community-server that signs its documents with the
// development key, a fresh data directory, and the events in a file.

#include "serve_process.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace orvalis::test {

// Polls `done` until it holds or `limit` has passed.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class DemoServe : public ::testing::Test {
protected:
    // Skips the test without demo data or development key.
    void SetUp() override;
    // The server's fault knobs, as scenario.json's "faults" member.
    void faults(std::string_view json);
    // Starts the server and the serve process; `path_first` goes ahead of PATH.
    void start(const std::filesystem::path& path_first = {});
    // Reply lines by id, until `n` have come (each within 60 s).
    std::map<std::string, std::string> replies(std::size_t n);

    orvalis::testing::TempDir tmp;
    std::filesystem::path root = tmp / "server";
    std::filesystem::path data = tmp / "data";
    std::filesystem::path events = tmp / "events.jsonl";
    std::unique_ptr<orvalis::testing::CommunityServer> server;
    std::unique_ptr<ServeProcess> serve;
};

}  // namespace orvalis::test
