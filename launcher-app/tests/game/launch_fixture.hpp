#pragma once

// An installed client laid out by hand in a temporary data folder: the
// runtime's Java program, the manifest.json, the jars the plan reads, and a
// signed-in account in the session store (in-memory credential store, fixed
// wall clock), as a sync and a sign-in would leave them.

#include "commands/run_command.hpp"
#include "commands/table.hpp"
#include "crypto/hash.hpp"
#include "fsutil/root.hpp"
#include "index/model.hpp"
#include "index/writer.hpp"
#include "json/writer.hpp"
#include "pipeline/agent_pin.hpp"
#include "platform/fake/credential_store_fake.hpp"
#include "session/records.hpp"
#include "session/store.hpp"
#include "state/app_state.hpp"
#include "testing/archive_writer.hpp"
#include "testing/core_error.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvalis::app::test {

namespace fs = std::filesystem;

inline constexpr std::string_view kToken = "at-SECRET-7f3e";
inline constexpr std::uint64_t kNowMs = 1'800'000'000'000;

inline Session signed_in_session() {
    Session s;
    s.access_token = std::string(kToken);
    s.refresh_token = "rt-1";
    s.obtained_at = kNowMs;
    s.expires_in_sec = 3600;
    s.user.user_id = "u-steve";
    s.user.username = "Steve";
    s.user.uuid = "uuid-steve";
    return s;
}

// The Hytale client "hy1": its launch runs Client/game.sh with `args`.
inline core::ClientIndex hytale_client(std::vector<std::string> args) {
    core::ClientIndex index;
    index.format_version = 1;
    index.client_id = "hy1";
    index.profile.name = "Hytale";
    index.profile.game = core::Game::Hytale;
    index.profile.runtime = "jre17";
    index.profile.launch = core::NativeLaunch{"Client/game.sh", std::move(args), std::nullopt};
    return index;
}

class InstalledClient : public ::testing::Test {
protected:
    void SetUp() override { make_state("http://127.0.0.1:9"); }

    void make_state(std::string base) {
        AppStateInit init;
        init.data_dir = data.path();
        init.base_url = std::move(base);
        init.credentials = keys;
        init.wall_clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs)); };
        state = std::make_shared<AppState>(std::move(init));
    }

    void sign_in(const Session& session = signed_in_session()) {
        Accounts accounts;
        accounts.active = session.user.user_id;
        accounts.sessions.push_back({session, false});
        auto saved = save_accounts(session_store_path(data.path()), *keys, accounts);
        ASSERT_TRUE(saved) << saved.error();
    }

    // <data>/runtimes/<id>/bin/java as a small file.
    void install_java(std::string_view runtime = "jre17") {
        orvalis::testing::write_file(data / ("runtimes/" + std::string(runtime) + "/bin/java"), "#!/bin/sh\n");
    }

    void install_manifest(const core::ClientIndex& index, std::string_view id) {
        orvalis::testing::write_file(data / ("instances/" + std::string(id) + "/manifest.json"),
                                     core::manifest_json_bytes(index));
    }

    // The agent at `rel` as the last sync leaves it: the file and the
    // configuration's pin of its digest.
    void pin_agent(std::string_view rel, std::string_view bytes) {
        orvalis::testing::write_file(data / rel, std::string(bytes));
        pin_agent_digest(rel, core::sha256_hex(bytes));
    }
    void pin_agent_digest(std::string_view rel, std::string digest) {
        auto root = core::Root::open(data.path());
        ASSERT_TRUE(root);
        remember_agent_pin(*root, {.path = std::string(rel), .sha256 = std::move(digest)});
    }

    void zip(std::string_view rel, const std::vector<orvalis::testing::ArchiveItem>& items) {
        orvalis::testing::write_file(data / rel,
                                     orvalis::testing::build_archive(orvalis::testing::ArchiveFormat::Zip, items));
    }

    CommandResult call(std::string_view name, const json::Value& args) {
        return test::run_command(CommandContext{state}, name, args);
    }
    static std::string compact(const CommandResult& r) { return r ? json::write_compact(*r) : "error: " + r.error(); }

    // The data folder in the plan's text form.
    std::string d() const { return data.path().string(); }

    orvalis::testing::TempDir data;
    std::shared_ptr<platform::FakeCredentialStore> keys = std::make_shared<platform::FakeCredentialStore>();
    std::shared_ptr<AppState> state;
};

}  // namespace orvalis::app::test
