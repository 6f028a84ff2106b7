/*
 * Test fixture that acts as both sides of a runtime download: it writes an index, manifests and
 * archives under a temporary server root, then points an AppState at the local server over that
 * root. A test normally calls publish_build, passes the results to publish_index, and calls
 * start() before using `state`. The hashes and sizes travel from publish_build to the index inside
 * PublishedBuild, so a test can alter them in between to make the index disagree with the served
 * bytes.
 */
#pragma once

// A community server publishing runtimes (index, manifests, archives built
// at test time) and the AppState that syncs against it.

#include "build_config.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"
#include "json/writer.hpp"
#include "state/app_state.hpp"
#include "support/recording_sink.hpp"
#include "testing/archive_writer.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvalis::app::testing_support {

namespace fs = std::filesystem;
using orvalis::testing::ArchiveFormat;
using orvalis::testing::ArchiveItem;

// `executable` feeds two places that have to agree: the archive entry's mode (0755 or 0644) and
// the manifest's "executable" flag.
struct JreFile {
    std::string path;
    std::string data;
    bool executable = false;
};

// One build as the index lists it.
struct PublishedBuild {
    // Tests fill this struct by position, so reordering the fields would silently swap strings
    // such as a path and a hash.
    std::string archive;  // path under /dl
    std::string sha256;   // as the index states it
    std::uint64_t size = 0;
    std::string manifest;         // path under /dl
    std::string manifest_sha256;  // as the index states it
};

class RuntimeServerTest : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running, so start() isn't reached
    // without a key path.
    void SetUp() override {
        if (std::string_view(build::kDevPrivateKeyPath).empty()) GTEST_SKIP() << "release build: no development key";
        fs::create_directories(root / "dl");
        orvalis::testing::write_scenario(root, "{}");
    }

    // Starts the server (signing with the development key) and builds the state.
    void start() {
        // The server comes first because the state needs its base_url(). The function returns void
        // because ASSERT_* requires that.
        orvalis::testing::CommunityServer::Options options;
        options.key = fs::path(build::kDevPrivateKeyPath);
        server = std::make_unique<orvalis::testing::CommunityServer>(root, options);
        ASSERT_TRUE(server->running()) << server->error();
        // The state verifies with this public key while the server signs with the private one, so
        // the two must be a pair.
        auto key = core::decode_public_key(core::hex_decode(build::kIndexPublicKeyHex).value());
        ASSERT_TRUE(key);
        state = std::make_unique<AppState>(
            AppStateInit{.data_dir = data, .base_url = server->base_url(), .index_key = *key, .events = events});
    }

    // A JSON string literal.
    static std::string quoted(std::string_view text) { return json::write_compact(json::Value(text)); }

    void serve(std::string_view rel, std::string_view bytes) { orvalis::testing::write_file(root / "dl" / rel, bytes); }

    // Writes the runtimes index listing `runtimes` (id → platform key → build).
    void publish_index(const std::map<std::string, std::map<std::string, PublishedBuild>>& runtimes) {
        // Plain text, not a format string, so its braces are single. With no runtimes the result
        // is {"formatVersion": 1, "runtimes": {}}.
        std::string text = R"({"formatVersion": 1, "runtimes": {)";
        bool first_rt = true;
        for (const auto& [id, builds] : runtimes) {
            // In the format strings "{{" yields one brace. Each runtime gets major 21, whatever
            // its id.
            text += fmt::format(R"({}{}: {{"major": 21, "platforms": {{)", first_rt ? "" : ", ", quoted(id));
            first_rt = false;
            bool first = true;
            for (const auto& [key, b] : builds) {
                text += fmt::format(
                    R"({}{}: {{"archive": {}, "sha256": {}, "size": {}, "manifest": {}, "manifestSha256": {}}})",
                    first ? "" : ", ", quoted(key), quoted(b.archive), quoted(b.sha256), b.size, quoted(b.manifest),
                    quoted(b.manifest_sha256));
                first = false;
            }
            // Not formatted, so these are two real braces: one closes "platforms", the other the
            // runtime entry.
            text += "}}";
        }
        text += "}}";
        // No signature is written here; the server adds it when it signs.
        serve("runtimes/index.json", text);
    }

    // Builds the archive (files in order, then `extra` entries) and its
    // manifest, and serves both under runtimes/<id>/; `tag` keeps the
    // manifests of several builds apart.
    PublishedBuild publish_build(std::string_view id, std::string_view segment, const std::vector<JreFile>& files,
                                 ArchiveFormat format = ArchiveFormat::TarGz,
                                 const std::vector<ArchiveItem>& extra = {}, std::string_view tag = "1") {
        std::vector<ArchiveItem> items;
        for (const auto& f : files) items.push_back(ArchiveItem::file(f.path, f.data, f.executable ? 0755 : 0644));
        // `extra` entries go into the archive only. The manifest is built from `files`, so it
        // doesn't mention them.
        items.insert(items.end(), extra.begin(), extra.end());
        const std::string archive = orvalis::testing::build_archive(format, items);
        const std::string manifest = manifest_of(files);
        PublishedBuild b;
        b.archive = fmt::format("runtimes/{}/{}", id, segment);
        // Builds of one id need different tags, or the later manifest takes the earlier one's
        // path: tag "2" for jre-21 gives runtimes/jre-21/manifest-2.json.
        b.manifest = fmt::format("runtimes/{}/manifest-{}.json", id, tag);
        serve(b.archive, archive);
        serve(b.manifest, manifest);
        // Taken over the exact bytes served, so an unaltered result always matches its download.
        b.sha256 = core::sha256_hex(archive);
        b.size = archive.size();
        b.manifest_sha256 = core::sha256_hex(manifest);
        return b;
    }

    // Hashes and sizes describe the unpacked contents. "executable" appears only when true, and an
    // empty list gives {"files": []}.
    static std::string manifest_of(const std::vector<JreFile>& files) {
        std::string text = "{\"files\": [";
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& f = files[i];
            text += fmt::format(R"({}{{"path": {}, "sha256": "{}", "size": {}{}}})", i ? ", " : "", quoted(f.path),
                                core::sha256_hex(f.data), f.data.size(), f.executable ? R"(, "executable": true)" : "");
        }
        return text + "]}";
    }

    // Declared first because `root` and `data` are initialised from it. Members are destroyed in
    // reverse, so the state goes before the server, and both go before the folder they work in.
    orvalis::testing::TempDir tmp;
    fs::path root = tmp / "server";
    fs::path data = tmp / "data";
    std::shared_ptr<testing::RecordingSink> events = std::make_shared<testing::RecordingSink>();
    std::unique_ptr<orvalis::testing::CommunityServer> server;
    std::unique_ptr<AppState> state;
};

}  // namespace orvalis::app::testing_support
