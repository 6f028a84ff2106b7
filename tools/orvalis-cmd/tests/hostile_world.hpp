#pragma once

// One server scenario and data folder for the hostile-index tests run
// through orvalis-cmd: a runtime, a version block with a library, a client
// jar and one asset, a guard, the instance files, and the remote
// configuration; snapshots of what lies outside the data folder.

#include "cmd_process.hpp"
#include "crypto/hash.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "serve_process.hpp"
#include "testing/archive_writer.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvalis::test::hostile {

namespace fs = std::filesystem;
using orvalis::core::sha256_hex;
using orvalis::test::CmdResult;

inline const fs::path kDevKey = fs::path(ORVALIS_BINARY_DIR) / "dev-keys/index-signing.pem";
inline constexpr std::string_view kClient = "c1";

inline std::string json_text(std::string_view text) { return orvalis::json::write_compact(orvalis::json::Value(text)); }

// The name a static server keeps a published path's bytes under.
inline std::string served_name(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const auto part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + std::string(part);
        start = slash + 1;
    }
    return out;
}

// A file as the index lists it; `sha256` (when set) is written instead of the data's digest.
struct Listed {
    std::string path;
    std::string data;
    std::optional<std::string> sha256 = std::nullopt;
    bool served = true;  // false: the server has no such file (a refused index never asks)
    std::optional<std::uint64_t> size = std::nullopt;  // listed instead of the data's length

    std::uint64_t listed_size() const { return size ? *size : data.size(); }

    std::string digest() const { return sha256 ? *sha256 : sha256_hex(data); }
    std::string ref() const {
        return fmt::format(R"({{"path": {}, "sha256": {}, "size": {}}})", json_text(path), json_text(digest()),
                           listed_size());
    }
};

// Every entry below `dir`, links not followed: its kind and, for a file, its digest and mode.
inline std::map<std::string, std::string> snapshot(const fs::path& dir, const std::vector<fs::path>& skipped) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        bool skip = false;
        for (const auto& s : skipped) skip = skip || p == s;
        if (skip) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(p.c_str(), &st);
        std::string what;
        if (S_ISLNK(st.st_mode)) {
            what = "link " + fs::read_symlink(p).string();
        } else if (S_ISDIR(st.st_mode)) {
            what = "folder";
        } else {
            what = fmt::format("file {:o} {}", st.st_mode & 07777, sha256_hex(orvalis::testing::read_file_text(p)));
        }
        out[fs::relative(p, dir).string()] = what;
    }
    return out;
}

inline bool is_plain_file(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline bool is_real_folder(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One server scenario and data folder: a runtime, a version block with a
// library, a client jar and one asset, a guard, and the instance files.
class World {
public:
    orvalis::testing::TempDir tmp;
    fs::path root = tmp / "server";
    fs::path data = tmp / "data";
    fs::path outside = tmp / "outside";      // what a planted link leads to
    fs::path elsewhere = tmp / "elsewhere";  // another disk for a linked instance folder

    std::string game = "minecraft";
    std::string launch = "";  // the profile's "launch" member, with its leading comma
    Listed library{"libraries/a/a.jar", "library bytes"};
    Listed client_jar{"versions/1/client.jar", "client jar bytes"};
    Listed guard{"guard/guard.bin", "guard bytes"};
    bool with_version = true;
    std::vector<Listed> files{{"options.txt", "lang:en\n"}};
    std::vector<Listed> more_libraries;  // after `library`, served like it
    std::string sync_rules = "[]";
    std::string authlib = "null";  // the remote configuration's "authlibInjector" member
    // The archive's size as the runtimes index states it, instead of its length.
    std::optional<std::uint64_t> runtime_size = std::nullopt;
    // Entries the runtime archive holds beyond those its manifest lists.
    std::vector<std::pair<std::string, std::string>> runtime_extra;
    // Entries the runtime archive holds and its manifest lists, beyond the JRE's own.
    std::vector<std::pair<std::string, std::string>> runtime_listed_extra;
    std::string faults = "{}";
    std::string index_time = "2026-12-01T10:00:00Z";  // the index's generatedAt
    std::string index_client = std::string(kClient);  // the index's clientId

    World() {
        orvalis::testing::write_file(outside / "victim.txt", "victim's own bytes");
        orvalis::testing::write_file(outside / "folder/keep.txt", "kept outside");
        fs::create_directories(elsewhere);
    }

    fs::path game_folder() const { return data / "instances" / std::string(kClient) / "main"; }

    // Writes the whole scenario; starts the server on the first call.
    void publish() {
        if (!server) publish_runtime();
        serve(library.path, library.data);
        for (const auto& l : more_libraries)
            if (l.served) serve(l.path, l.data);
        serve(client_jar.path, client_jar.data);
        serve(guard.path, guard.data);
        serve("assets/objects/" + asset_hash().substr(0, 2) + "/" + asset_hash(), kAsset);
        serve("assets/indexes/1.json", asset_index());
        for (const auto& f : files) serve(fmt::format("clients/{}/main/{}", kClient, served_name(f.path)), f.data);
        serve(fmt::format("clients/{}/index.json", kClient), index_text());
        orvalis::testing::write_file(root / "api/v1/config.json", R"({"minLauncherVersion": "0.3.0",
  "deepLinkScheme": "orvalis", "authLoginUrl": "x", "regions": [], "guard": {"path": "g", "sha256": "0"},
  "authlibInjector": )" + authlib + R"(, "hytaleSessionUrl": null})");
        orvalis::testing::write_scenario(root, fmt::format(R"({{"faults": {}}})", faults));
        if (!server) {
            orvalis::testing::CommunityServer::Options options;
            options.key = kDevKey;
            server = std::make_unique<orvalis::testing::CommunityServer>(root, options);
        }
    }

    std::map<std::string, std::string> env() const { return orvalis::test::serve_env(data, server->base_url()); }

    // orvalis-cmd's `command` with the JSON arguments `args`, against this data folder and server.
    CmdResult call(std::string_view command, std::string_view args) const {
        return orvalis::test::run_cmd(fs::path(ORVALIS_BINARY_DIR) / "bin/orvalis-cmd",
                                      {std::string(command), std::string(args)}, env());
    }

    // `command` for the client.
    CmdResult run(std::string_view command) const {
        return call(command, fmt::format(R"({{"clientId":"{}"}})", kClient));
    }

    // The `repaired` count of a full verification, or its error text.
    std::string repaired_by_full_check() const {
        const CmdResult r = run("verify_files_full");
        if (r.exit_code != 0) return "error: " + r.err;
        auto v = orvalis::json::parse(r.out);
        if (!v || !v->get("repaired")) return "reply: " + r.out;
        return orvalis::json::write_compact(*v->get("repaired"));
    }

    // Serves `bytes` at /dl/<rel>.
    void serve_file(std::string_view rel, std::string_view bytes) const { serve(rel, bytes); }

    // Requests for a path below /dl (the server logs it decoded).
    std::size_t requests_for(std::string_view rel) const { return server->count("/dl/" + std::string(rel)); }

    std::map<std::string, std::string> outside_data() const {
        return snapshot(tmp.path(), {data, elsewhere, server ? server->log_path() : fs::path()});
    }

    std::unique_ptr<orvalis::testing::CommunityServer> server;

    static constexpr std::string_view kAsset = "asset bytes";
    static std::string asset_hash() { return orvalis::core::sha1_hex(kAsset); }

private:
    static std::string asset_index() {
        return fmt::format(R"({{"objects": {{"a": {{"hash": "{}", "size": {}}}}}}})", asset_hash(), kAsset.size());
    }

    void serve(std::string_view rel, std::string_view bytes) const {
        orvalis::testing::write_file(root / "dl" / fs::path(rel), bytes);
    }

    void publish_runtime() const {
        std::vector<std::pair<std::string, std::string>> jre = {{"bin/java", "#!/bin/sh\necho java\n"},
                                                                {"lib/modules", "modules"}};
        jre.insert(jre.end(), runtime_listed_extra.begin(), runtime_listed_extra.end());
        std::vector<orvalis::testing::ArchiveItem> items;
        std::string manifest = R"({"files": [)";
        for (std::size_t i = 0; i < jre.size(); ++i) {
            items.push_back(orvalis::testing::ArchiveItem::file(jre[i].first, jre[i].second, 0755));
            manifest += fmt::format(R"({}{{"path": {}, "sha256": "{}", "size": {}}})", i ? ", " : "",
                                    json_text(jre[i].first), sha256_hex(jre[i].second), jre[i].second.size());
        }
        manifest += "]}";
        for (const auto& [path, bytes] : runtime_extra)
            items.push_back(orvalis::testing::ArchiveItem::file(path, bytes, 0644));
        const std::string archive = orvalis::testing::build_archive(orvalis::testing::ArchiveFormat::TarGz, items);
        serve("runtimes/jre/linux.tar.gz", archive);
        serve("runtimes/jre/manifest.json", manifest);
        serve("runtimes/index.json",
              fmt::format(R"({{"formatVersion": 1, "runtimes": {{"jre": {{"major": 17, "platforms": {{"linux-x64":
  {{"archive": "runtimes/jre/linux.tar.gz", "sha256": "{}", "size": {}, "manifest": "runtimes/jre/manifest.json",
    "manifestSha256": "{}"}}}}}}}}}})",
                          sha256_hex(archive), runtime_size ? *runtime_size : archive.size(), sha256_hex(manifest)));
    }

    std::string index_text() const {
        std::string entries;
        for (const auto& f : files) entries += (entries.empty() ? "" : ", ") + f.ref();
        const std::string ai = asset_index();
        std::string libraries =
            fmt::format(R"({{"name": "a:a:1", "path": {}, "sha256": {}, "size": {}}})", json_text(library.path),
                        json_text(library.digest()), library.listed_size());
        for (const auto& l : more_libraries)
            libraries += fmt::format(R"(, {{"name": "b:b:1", "path": {}, "sha256": {}, "size": {}}})",
                                     json_text(l.path), json_text(l.digest()), l.listed_size());
        const std::string version =
            with_version
                ? fmt::format(R"("version": {{"id": "1", "javaMajor": 17, "mainClass": "demo.Main", "clientJar": {},
  "libraries": [{}],
  "assetIndex": {{"id": "1", "path": "assets/indexes/1.json", "sha256": "{}", "totalSize": {}}}}},)",
                              client_jar.ref(), libraries, sha256_hex(ai), ai.size())
                : "";
        return fmt::format(R"({{
  "formatVersion": 1, "clientId": {}, "generatedAt": {},
  "profile": {{"name": "c1", "game": {}{}, "access": {{"visible": true}}, "runtime": "jre",
    "jvm": {{"memory": {{"defaultMb": 1024, "minMb": 512, "maxMb": 4096}}}}, "syncRules": {}}},
  {}
  "files": [{}],
  "guard": {}
}})",
                           json_text(index_client), json_text(index_time), json_text(game), launch, sync_rules, version,
                           entries, guard.ref());
    }
};

// The client synced `times` times in a row, each time with success.
inline void sync_ok(const World& w, int times = 1) {
    for (int i = 0; i < times; ++i) {
        const CmdResult r = w.run("sync_and_verify");
        ASSERT_EQ(r.exit_code, 0) << "sync " << i + 1 << ": " << r.err;
    }
}

// A row of the tables that plant something in a world's data folder and run
// commands against it.
struct WorldRow {
    const char* name;
    std::function<void(World&)> arrange;
    // Runs the commands of the row and checks the data folder.
    std::function<void(World&)> act;
};

inline void PrintTo(const WorldRow& r, std::ostream* out) { *out << r.name; }

inline std::string row_name(const ::testing::TestParamInfo<WorldRow>& row) { return row.param.name; }

// Publishes the scenario, arranges the row, publishes again and acts; only
// the data folder may change meanwhile.
inline void run_world_row(const WorldRow& row) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    World w;
    w.publish();
    ASSERT_TRUE(w.server->running()) << w.server->error();
    row.arrange(w);
    if (::testing::Test::HasFatalFailure()) return;
    w.publish();
    // The rows publish again as they go: the server's own folder is not the player's.
    const auto outside = [&] { return snapshot(w.tmp.path(), {w.data, w.elsewhere, w.root, w.server->log_path()}); };
    const auto before = outside();
    row.act(w);
    EXPECT_EQ(outside(), before) << "only the data folder may change";
}

}  // namespace orvalis::test::hostile
