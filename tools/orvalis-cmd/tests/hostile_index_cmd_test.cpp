// Hostile indexes and broken earlier runs, synced through orvalis-cmd against
// a loopback community-server that signs with the development key: every
// listed file lands where the index says, verified, never through a link,
// and nothing outside the data folder is touched.

#include "cmd_process.hpp"
#include "crypto/hash.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "testing/archive_writer.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvalis::core::sha256_hex;
using orvalis::test::CmdResult;

const fs::path kDevKey = fs::path(ORVALIS_BINARY_DIR) / "dev-keys/index-signing.pem";
constexpr std::string_view kClient = "c1";

std::string json_text(std::string_view text) { return orvalis::json::write_compact(orvalis::json::Value(text)); }

// The name a static server keeps a published path's bytes under.
std::string served_name(std::string_view path) {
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

    std::string digest() const { return sha256 ? *sha256 : sha256_hex(data); }
    std::string ref() const {
        return fmt::format(R"({{"path": {}, "sha256": {}, "size": {}}})", json_text(path), json_text(digest()), data.size());
    }
};

// Every entry below `dir`, links not followed: its kind and, for a file, its digest and mode.
std::map<std::string, std::string> snapshot(const fs::path& dir, const std::vector<fs::path>& skipped) {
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

bool is_plain_file(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_real_folder(const fs::path& p) {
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
    fs::path outside = tmp / "outside";  // what a planted link leads to
    fs::path elsewhere = tmp / "elsewhere";  // another disk for a linked instance folder

    std::string game = "minecraft";
    std::string launch = "";  // the profile's "launch" member, with its leading comma
    Listed library{"libraries/a/a.jar", "library bytes"};
    Listed client_jar{"versions/1/client.jar", "client jar bytes"};
    Listed guard{"guard/guard.bin", "guard bytes"};
    bool with_version = true;
    std::vector<Listed> files{{"options.txt", "lang:en\n"}};
    std::string sync_rules = "[]";
    std::string faults = "{}";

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
        serve(client_jar.path, client_jar.data);
        serve(guard.path, guard.data);
        serve("assets/objects/" + asset_hash().substr(0, 2) + "/" + asset_hash(), kAsset);
        serve("assets/indexes/1.json", asset_index());
        for (const auto& f : files) serve(fmt::format("clients/{}/main/{}", kClient, served_name(f.path)), f.data);
        serve(fmt::format("clients/{}/index.json", kClient), index_text());
        orvalis::testing::write_file(root / "api/v1/config.json", R"({"minLauncherVersion": "0.3.0",
  "deepLinkScheme": "orvalis", "authLoginUrl": "x", "regions": [], "guard": {"path": "g", "sha256": "0"},
  "authlibInjector": null, "hytaleSessionUrl": null})");
        orvalis::testing::write_scenario(root, fmt::format(R"({{"faults": {}}})", faults));
        if (!server) {
            orvalis::testing::CommunityServer::Options options;
            options.key = kDevKey;
            server = std::make_unique<orvalis::testing::CommunityServer>(root, options);
        }
    }

    CmdResult run(std::string_view command) const {
        return orvalis::test::run_cmd(fs::path(ORVALIS_BINARY_DIR) / "bin/orvalis-cmd",
                                      {std::string(command), fmt::format(R"({{"clientId":"{}"}})", kClient)},
                                      {{"TARVEX_DATA_DIR", data.string()},
                                       {"TARVEX_BASE_URL", server->base_url()},
                                       {"HOME", data.string()},
                                       {"LANG", "C"},
                                       {"PATH", "/usr/bin:/bin"}});
    }

    // The `repaired` count of a full verification, or its error text.
    std::string repaired_by_full_check() const {
        const CmdResult r = run("verify_files_full");
        if (r.exit_code != 0) return "error: " + r.err;
        auto v = orvalis::json::parse(r.out);
        if (!v || !v->get("repaired")) return "reply: " + r.out;
        return orvalis::json::write_compact(*v->get("repaired"));
    }

    // Requests for a path below /dl (the server logs it decoded).
    std::size_t requests_for(std::string_view rel) const { return server->count("/dl/" + std::string(rel)); }

    std::map<std::string, std::string> outside_data() const {
        return snapshot(tmp.path(), {data, elsewhere, server ? server->log_path() : fs::path()});
    }

    std::unique_ptr<orvalis::testing::CommunityServer> server;

private:
    static constexpr std::string_view kAsset = "asset bytes";
    static std::string asset_hash() { return orvalis::core::sha1_hex(kAsset); }
    static std::string asset_index() {
        return fmt::format(R"({{"objects": {{"a": {{"hash": "{}", "size": {}}}}}}})", asset_hash(), kAsset.size());
    }

    void serve(std::string_view rel, std::string_view bytes) const {
        orvalis::testing::write_file(root / "dl" / fs::path(rel), bytes);
    }

    void publish_runtime() const {
        const std::vector<std::pair<std::string, std::string>> jre = {{"bin/java", "#!/bin/sh\necho java\n"},
                                                                      {"lib/modules", "modules"}};
        std::vector<orvalis::testing::ArchiveItem> items;
        std::string manifest = R"({"files": [)";
        for (std::size_t i = 0; i < jre.size(); ++i) {
            items.push_back(orvalis::testing::ArchiveItem::file(jre[i].first, jre[i].second, 0755));
            manifest += fmt::format(R"({}{{"path": {}, "sha256": "{}", "size": {}}})", i ? ", " : "",
                                    json_text(jre[i].first), sha256_hex(jre[i].second), jre[i].second.size());
        }
        manifest += "]}";
        const std::string archive = orvalis::testing::build_archive(orvalis::testing::ArchiveFormat::TarGz, items);
        serve("runtimes/jre/linux.tar.gz", archive);
        serve("runtimes/jre/manifest.json", manifest);
        serve("runtimes/index.json",
              fmt::format(R"({{"formatVersion": 1, "runtimes": {{"jre": {{"major": 17, "platforms": {{"linux-x64":
  {{"archive": "runtimes/jre/linux.tar.gz", "sha256": "{}", "size": {}, "manifest": "runtimes/jre/manifest.json",
    "manifestSha256": "{}"}}}}}}}}}})",
                          sha256_hex(archive), archive.size(), sha256_hex(manifest)));
    }

    std::string index_text() const {
        std::string entries;
        for (const auto& f : files) entries += (entries.empty() ? "" : ", ") + f.ref();
        const std::string ai = asset_index();
        const std::string version =
            with_version
                ? fmt::format(R"("version": {{"id": "1", "javaMajor": 17, "mainClass": "demo.Main", "clientJar": {},
  "libraries": [{{"name": "a:a:1", "path": {}, "sha256": {}, "size": {}}}],
  "assetIndex": {{"id": "1", "path": "assets/indexes/1.json", "sha256": "{}", "totalSize": {}}}}},)",
                              client_jar.ref(), json_text(library.path), json_text(library.digest()), library.data.size(),
                              sha256_hex(ai), ai.size())
                : "";
        return fmt::format(R"({{
  "formatVersion": 1, "clientId": {}, "generatedAt": "2026-12-01T10:00:00Z",
  "profile": {{"name": "c1", "game": {}{}, "access": {{"visible": true}}, "runtime": "jre",
    "jvm": {{"memory": {{"defaultMb": 1024, "minMb": 512, "maxMb": 4096}}}}, "syncRules": {}}},
  {}
  "files": [{}],
  "guard": {}
}})",
                           json_text(kClient), json_text(game), launch, sync_rules, version, entries, guard.ref());
    }
};

struct Case {
    const char* name;
    // The index, the server's faults and what an earlier run or a planted link left.
    std::function<void(World&)> arrange;
    // Empty: the sync succeeds; else its exact error text.
    std::string refusal;
    // The files on disk after the first sync.
    std::function<void(const World&)> check;
    int syncs = 1;
};

// gtest names a failing row by this rather than by its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::string kWasCode = " (нет sha256)";

// A code file the server would answer with other bytes, listed without a usable digest.
std::function<void(World&)> code_without_digest(Listed World::*file, std::string digest) {
    return [file, digest](World& w) {
        (w.*file).sha256 = digest;
        w.faults = fmt::format(R"({{"/dl/{}": {{"wrongBytes": true}}}})", (w.*file).path);
    };
}

void expect_code_absent(const World& w, std::string_view rel) {
    EXPECT_FALSE(fs::exists(w.data / fs::path(rel))) << rel;
    EXPECT_EQ(w.requests_for(rel), 0u) << rel << " was requested";
}

const Case kCases[] = {
    {"DotAndEmptySegmentsNameTheScannedFile",
     [](World& w) {
         w.sync_rules = R"([{"path": "**", "mode": "verify"}])";
         w.files = {{"config/./demo.cfg", "demo=1\n"},
                    {"config//other.cfg", "other=2\n"},
                    // two spellings of one file: the later entry counts
                    {"./config/a.cfg", "first"},
                    {"config/a.cfg", "second"}};
     },
     "",
     [](const World& w) {
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "config/demo.cfg"), "demo=1\n");
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "config/other.cfg"), "other=2\n");
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "config/a.cfg"), "second");
     },
     3},
    {"GuardWithoutDigestIsRefused", code_without_digest(&World::guard, ""),
     "небезопасный путь: guard/guard.bin" + kWasCode, [](const World& w) { expect_code_absent(w, "guard/guard.bin"); }},
    {"ClientJarWithoutDigestIsRefused", code_without_digest(&World::client_jar, ""),
     "небезопасный путь: versions/1/client.jar" + kWasCode,
     [](const World& w) { expect_code_absent(w, "versions/1/client.jar"); }},
    {"LibraryWithMalformedDigestIsRefused", code_without_digest(&World::library, std::string(63, 'a') + "g"),
     "небезопасный путь: libraries/a/a.jar" + kWasCode,
     [](const World& w) { expect_code_absent(w, "libraries/a/a.jar"); }},
    {"InstanceJarWithoutDigestIsRefused",
     [](World& w) {
         w.files.push_back({"mods/extra.JAR", "mod bytes", ""});
         w.faults = R"({"/dl/clients/c1/main/mods/extra.JAR": {"wrongBytes": true}})";
     },
     "небезопасный путь: mods/extra.JAR" + kWasCode,
     [](const World& w) {
         EXPECT_FALSE(fs::exists(w.game_folder() / "mods/extra.JAR"));
         EXPECT_EQ(w.requests_for("clients/c1/main/mods/extra.JAR"), 0u);
     }},
    {"NativeGameBinaryWithoutDigestIsRefused",
     [](World& w) {
         w.game = "hytale";
         w.launch = R"(, "launch": {"binary": "bin/./game", "args": []})";
         w.with_version = false;
         w.files.push_back({"bin/game", "#!/bin/sh\n", ""});
         w.faults = R"({"/dl/clients/c1/main/bin/game": {"wrongBytes": true}})";
     },
     "небезопасный путь: bin/game" + kWasCode,
     [](const World& w) {
         EXPECT_FALSE(fs::exists(w.game_folder() / "bin/game"));
         EXPECT_EQ(w.requests_for("clients/c1/main/bin/game"), 0u);
     }},
    {"AFileTheIndexTurnsIntoAFolder",
     [](World& w) {
         w.files = {{"servers.dat", "v1 list"}};
         w.publish();
         ASSERT_TRUE(w.server->running()) << w.server->error();
         ASSERT_EQ(w.run("sync_and_verify").exit_code, 0);
         ASSERT_TRUE(is_plain_file(w.game_folder() / "servers.dat"));
         fs::remove(w.root / "dl/clients/c1/main/servers.dat");
         w.files = {{"servers.dat/inner.dat", "v2 list"}};
     },
     "",
     [](const World& w) {
         EXPECT_TRUE(is_real_folder(w.game_folder() / "servers.dat"));
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "servers.dat/inner.dat"), "v2 list");
     }},
    {"AFolderWhereTheIndexListsAFile",
     [](World& w) {
         w.files.push_back({"config/demo.cfg", "demo=1\n"});
         orvalis::testing::write_file(w.game_folder() / "config/demo.cfg/old/x.txt", "left by an old version");
     },
     "",
     [](const World& w) {
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "config/demo.cfg"), "demo=1\n");
         EXPECT_TRUE(is_plain_file(w.game_folder() / "config/demo.cfg"));
     }},
    {"AnEntryTheRulesKeepStandsInTheWay",
     [](World& w) {
         w.sync_rules = R"([{"path": "saves", "mode": "once"}])";
         w.files.push_back({"saves/level.dat", "level"});
         orvalis::testing::write_file(w.game_folder() / "saves", "the player's");
     },
     "нельзя разместить saves/level.dat: на его месте saves, а syncRules не дают его удалить",
     [](const World& w) {
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "saves"), "the player's");
     }},
    {"NamesWithUrlCharactersArriveUnderTheirOwnNames",
     [](World& w) {
         w.files = {{"notes#1.txt", "hash"}, {"what?.txt", "query"}, {"100%.txt", "percent"},
                    {"a b+c;d=e.txt", "space"}, {"моды/ж.txt", "cyrillic"}};
     },
     "",
     [](const World& w) {
         for (const auto& [name, data] : std::map<std::string, std::string>{{"notes#1.txt", "hash"},
                                                                             {"what?.txt", "query"},
                                                                             {"100%.txt", "percent"},
                                                                             {"a b+c;d=e.txt", "space"},
                                                                             {"моды/ж.txt", "cyrillic"}})
             EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / name), data) << name;
         EXPECT_FALSE(fs::exists(w.game_folder() / "notes"));
     }},
    {"LinksPlantedAtTemporaryNamesAreNotFollowed",
     [](World& w) {
         w.files.push_back({"config/demo.cfg", "demo=1\n"});
         fs::create_directories(w.data / "libraries/a");
         fs::create_symlink(w.outside / "victim.txt", w.data / "libraries/a/a.jar.part");
         fs::create_directories(w.game_folder() / "config");
         fs::create_symlink(w.outside / "victim.txt", w.game_folder() / "config/demo.cfg.part");
     },
     "",
     [](const World& w) {
         EXPECT_TRUE(is_plain_file(w.data / "libraries/a/a.jar"));
         EXPECT_EQ(orvalis::testing::read_file_text(w.data / "libraries/a/a.jar"), "library bytes");
         EXPECT_TRUE(is_plain_file(w.game_folder() / "config/demo.cfg"));
         EXPECT_FALSE(fs::exists(w.data / "libraries/a/a.jar.part"));
     }},
    {"ALinkWhereTheIndexExpectsAFolderIsReplaced",
     [](World& w) {
         w.files.push_back({"config/demo.cfg", "demo=1\n"});
         fs::create_directories(w.game_folder());
         fs::create_directory_symlink(w.outside / "folder", w.game_folder() / "config");
     },
     "",
     [](const World& w) {
         EXPECT_TRUE(is_real_folder(w.game_folder() / "config"));
         EXPECT_EQ(orvalis::testing::read_file_text(w.game_folder() / "config/demo.cfg"), "demo=1\n");
     }},
    {"ALinkedInstanceFolderIsFollowed",
     [](World& w) {
         w.files.push_back({"config/demo.cfg", "demo=1\n"});
         fs::create_directories(w.data / "instances");
         fs::create_directory_symlink(w.elsewhere, w.data / "instances/c1");
     },
     "",
     [](const World& w) {
         EXPECT_TRUE(fs::is_symlink(w.data / "instances/c1"));
         EXPECT_EQ(orvalis::testing::read_file_text(w.elsewhere / "main/config/demo.cfg"), "demo=1\n");
     }},
};

class HostileIndex : public ::testing::TestWithParam<Case> {};

TEST_P(HostileIndex, LandsEveryListedFileOrRefusesAndASecondSyncRepairsNothing) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    const Case& c = GetParam();
    World w;
    c.arrange(w);
    if (HasFatalFailure()) return;
    w.publish();
    ASSERT_TRUE(w.server->running()) << w.server->error();
    const auto before = w.outside_data();

    for (int i = 0; i < c.syncs; ++i) {
        const CmdResult r = w.run("sync_and_verify");
        if (c.refusal.empty()) {
            ASSERT_EQ(r.exit_code, 0) << "sync " << i + 1 << ": " << r.err;
            EXPECT_TRUE(r.out.starts_with(R"({"formatVersion":1,"clientId":"c1",)")) << r.out;
        } else {
            EXPECT_EQ(r.exit_code, 1) << r.out;
            EXPECT_EQ(r.err, c.refusal + "\n");
        }
        c.check(w);
    }
    if (c.refusal.empty()) {
        EXPECT_EQ(w.repaired_by_full_check(), "0");
    } else {
        EXPECT_EQ(w.repaired_by_full_check(), "error: " + c.refusal + "\n");
    }
    c.check(w);
    EXPECT_EQ(w.outside_data(), before) << "only the data folder may change";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileIndex, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
