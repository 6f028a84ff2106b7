// Bodies without end, longer than stated and replayed older documents,
// synced through orvalis-cmd against a loopback community-server that signs
// with the development key, and local documents that are no plain files:
// every read stops at its bound, with the URL and the bound in the text, an
// older signed index changes nothing, and a settings file that is a FIFO, a
// huge sparse file or a folder reads as no settings.

#include "cmd_process.hpp"
#include "crypto/hash.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "serve_process.hpp"
#include "testing/archive_writer.hpp"
#include "testing/community_server.hpp"
#include "testing/sanitized.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Named, not anonymous: the test files of this program may share one unit.
namespace bounded_reads {

namespace fs = std::filesystem;
using orvalis::core::sha256_hex;
using orvalis::test::CmdResult;

const fs::path kDevKey = fs::path(ORVALIS_BINARY_DIR) / "dev-keys/index-signing.pem";
constexpr std::string_view kAsset = "asset bytes";
constexpr std::uint64_t kMiB = 1024 * 1024;

std::string json_text(std::string_view text) { return orvalis::json::write_compact(orvalis::json::Value(text)); }

std::string ref(std::string_view path, std::string_view data) {
    return fmt::format(R"({{"path": {}, "sha256": "{}", "size": {}}})", json_text(path), sha256_hex(data), data.size());
}

// A server with one client: a runtime, a version block with a library, a
// client jar, an asset index and one asset, a guard and one instance file.
class World {
public:
    orvalis::testing::TempDir tmp;
    fs::path root = tmp / "server";
    fs::path data = tmp / "data";
    std::string index_time = "2026-12-01T10:00:00Z";
    std::string runtimes_time = "";  // empty: the runtimes index carries no time
    std::string option = "lang:en\n";
    std::string faults = "{}";
    std::uint64_t runtime_archive_size = 0;

    void publish() {
        serve("libraries/a/a.jar", "library bytes");
        serve("versions/1/client.jar", "client jar bytes");
        serve("guard/guard.bin", "guard bytes");
        serve("assets/objects/" + asset_hash().substr(0, 2) + "/" + asset_hash(), kAsset);
        serve("assets/indexes/1.json", asset_index());
        serve("clients/c1/main/options.txt", option);
        publish_runtime();
        serve("clients/c1/index.json", index_text());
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

    std::map<std::string, std::string> env() const { return orvalis::test::serve_env(data, server->base_url()); }

    // Within `address_space` bytes (3 GiB unless a test asks for less) and
    // files of at most 256 MiB: a reader that kept an endless body would run
    // out of the one, a download that never stopped would hit the other
    // instead of filling the disk.
    std::uint64_t address_space = 3ULL << 30;
    CmdResult run(std::string_view command, std::string_view args = R"({"clientId":"c1"})") const {
        auto e = env();
        // Few malloc arenas, so that the bound is the program's memory, not its reservations.
        e["MALLOC_ARENA_MAX"] = "2";
        std::vector<std::string> argv{"--fsize=268435456"};
        if (!orvalis::testing::kSanitized) argv.push_back(fmt::format("--as={}", address_space));
        argv.insert(argv.end(), {(fs::path(ORVALIS_BINARY_DIR) / "bin/orvalis-cmd").string(), std::string(command),
                                 std::string(args)});
        return orvalis::test::run_cmd("/usr/bin/prlimit", argv, e);
    }

    std::string dl(std::string_view rel) const { return server->dl_base() + "/" + std::string(rel); }
    static std::string asset_hash() { return orvalis::core::sha1_hex(kAsset); }
    fs::path game_folder() const { return data / "instances/c1/main"; }

    std::unique_ptr<orvalis::testing::CommunityServer> server;

private:
    static std::string asset_index() {
        return fmt::format(R"({{"objects": {{"a": {{"hash": "{}", "size": {}}}}}}})", asset_hash(), kAsset.size());
    }

    void serve(std::string_view rel, std::string_view bytes) const {
        orvalis::testing::write_file(root / "dl" / fs::path(rel), bytes);
    }

    void publish_runtime() {
        const std::string java = "#!/bin/sh\necho java\n";
        const std::string manifest = fmt::format(R"({{"files": [{}]}})", ref("bin/java", java));
        const std::string archive = orvalis::testing::build_archive(
            orvalis::testing::ArchiveFormat::TarGz, {orvalis::testing::ArchiveItem::file("bin/java", java, 0755)});
        serve("runtimes/jre/linux.tar.gz", archive);
        runtime_archive_size = archive.size();
        serve("runtimes/jre/manifest.json", manifest);
        const std::string time =
            runtimes_time.empty() ? "" : fmt::format(R"("generatedAt": {}, )", json_text(runtimes_time));
        serve("runtimes/index.json",
              fmt::format(R"({{{}"formatVersion": 1, "runtimes": {{"jre": {{"major": 17, "platforms": {{"linux-x64":
  {{"archive": "runtimes/jre/linux.tar.gz", "sha256": "{}", "size": {}, "manifest": "runtimes/jre/manifest.json",
    "manifestSha256": "{}"}}}}}}}}}})",
                          time, sha256_hex(archive), archive.size(), sha256_hex(manifest)));
    }

    std::string index_text() const {
        const std::string ai = asset_index();
        return fmt::format(R"({{
  "formatVersion": 1, "clientId": "c1", "generatedAt": {},
  "profile": {{"name": "c1", "game": "minecraft", "access": {{"visible": true}}, "runtime": "jre",
    "jvm": {{"memory": {{"defaultMb": 1024, "minMb": 512, "maxMb": 4096}}}}, "syncRules": []}},
  "version": {{"id": "1", "javaMajor": 17, "mainClass": "demo.Main", "clientJar": {},
    "libraries": [{{"name": "a:a:1", "path": "libraries/a/a.jar", "sha256": "{}", "size": 13}}],
    "assetIndex": {{"id": "1", "path": "assets/indexes/1.json", "sha256": "{}", "totalSize": {}}}}},
  "files": [{}],
  "guard": {}
}})",
                           json_text(index_time), ref("versions/1/client.jar", "client jar bytes"),
                           sha256_hex("library bytes"), sha256_hex(ai), ai.size(), ref("options.txt", option),
                           ref("guard/guard.bin", "guard bytes"));
    }
};

std::string past(std::string_view url, std::uint64_t bound) {
    return fmt::format("сеть: {}: response body larger than {} bytes\n", url, bound);
}

// The bound of the runtime archive: its stated size.
constexpr std::uint64_t kArchiveSize = UINT64_MAX;

struct BoundRow {
    const char* name;
    const char* path;     // below /dl (a prefix ending in "*"), or "/api/v1/config" for the configuration
    const char* extra;    // the fault's "extra" member
    std::uint64_t bound;  // 0: the sync goes on without the document
};

void PrintTo(const BoundRow& row, std::ostream* out) { *out << row.name; }

class BoundedBody : public ::testing::TestWithParam<BoundRow> {};

// Each document and each streamed file, endless, stated longer than its
// bound or one byte past its size: the sync fails with the URL and the bound
// and no file of that name is put in place.
TEST_P(BoundedBody, StopsAtItsBound) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    const BoundRow& row = GetParam();
    World w;
    const std::string key = std::string_view(row.path).starts_with("/") ? row.path : fmt::format("/dl/{}", row.path);
    w.faults = fmt::format(R"({{{}: {{"extra": {}}}}})", json_text(key), row.extra);
    // A document left out is only seen in memory: a reader that kept the
    // endless body for its time limit would pass 1 GiB.
    if (row.bound == 0) w.address_space = 1ULL << 30;
    w.publish();
    const CmdResult r = w.run("sync_and_verify");
    if (row.bound == 0) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return;
    }
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string rel = std::string_view(row.path).ends_with("*")
                                ? "assets/objects/" + World::asset_hash().substr(0, 2) + "/" + World::asset_hash()
                                : std::string(row.path);
    EXPECT_EQ(r.err, past(w.dl(rel), row.bound == kArchiveSize ? w.runtime_archive_size : row.bound));
    EXPECT_FALSE(fs::exists(w.data / "instances/c1/manifest.json"));
}

// 1 MiB more than stated, sent with the stated length or endless.
const BoundRow kBoundRows[] = {
    {"ClientIndexEndless", "clients/c1/index.json", "{}", 64 * kMiB},
    {"ClientIndexStatedLonger", "clients/c1/index.json", R"({"bytes": 67108864, "declared": true})", 64 * kMiB},
    {"RuntimesIndexEndless", "runtimes/index.json", "{}", 16 * kMiB},
    {"ConfigurationEndlessIsLeftOut", "/api/v1/config", "{}", 0},
    {"LibraryOneBytePast", "libraries/a/a.jar", R"({"bytes": 1})", 13},
    {"ClientJarEndless", "versions/1/client.jar", "{}", 16},
    {"AssetStatedLonger", "assets/objects/*", R"({"bytes": 1048576, "declared": true})", kAsset.size()},
    {"InstanceFileEndless", "clients/c1/main/options.txt", "{}", 8},
    {"RuntimeArchiveEndless", "runtimes/jre/linux.tar.gz", "{}", kArchiveSize},
    {"RuntimeManifestEndless", "runtimes/jre/manifest.json", "{}", 64 * kMiB},
    {"AssetIndexEndless", "assets/indexes/1.json", "{}", 64 * kMiB},
};

INSTANTIATE_TEST_SUITE_P(Rows, BoundedBody, ::testing::ValuesIn(kBoundRows),
                         [](const ::testing::TestParamInfo<BoundRow>& row) { return std::string(row.param.name); });

std::string file_text(const fs::path& p) { return orvalis::testing::read_file_text(p); }

// A mirror that serves the older, validly signed index after the newer one
// was installed: the sync refuses it with both times and leaves the
// installed files, the manifest and the cached copy as they were.
TEST(Replay, AnOlderClientIndexChangesNothing) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    World w;
    w.index_time = "2026-12-15T10:00:00Z";
    w.option = "lang:v2\n";
    w.publish();
    ASSERT_EQ(w.run("sync_and_verify").exit_code, 0);
    const fs::path manifest = w.data / "instances/c1/manifest.json";
    const fs::path cached = w.data / "cache/c1.index.json";
    const std::string manifest_v2 = file_text(manifest), cached_v2 = file_text(cached);

    w.index_time = "2026-12-01T10:00:00+00:00";
    w.option = "lang:v1\n";
    w.publish();
    const CmdResult r = w.run("sync_and_verify");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err,
              "index.json старее уже полученного: generatedAt 2026-12-01T10:00:00+00:00 раньше "
              "2026-12-15T10:00:00Z\n");
    EXPECT_EQ(file_text(manifest), manifest_v2);
    EXPECT_EQ(file_text(cached), cached_v2);
    EXPECT_EQ(file_text(w.game_folder() / "options.txt"), "lang:v2\n");

    // Without the installed copy, the cached one still knows the newer time.
    fs::remove(manifest);
    EXPECT_EQ(w.run("sync_and_verify").exit_code, 1);
    EXPECT_EQ(file_text(cached), cached_v2);

    // A time that is no RFC 3339 date-time is not compared.
    w.index_time = "yesterday";
    w.publish();
    const CmdResult other = w.run("sync_and_verify");
    EXPECT_EQ(other.exit_code, 0) << other.err;
    EXPECT_EQ(file_text(w.game_folder() / "options.txt"), "lang:v1\n");
}

TEST(Replay, AnOlderRuntimesIndexChangesNothing) {
    if (!fs::exists(kDevKey)) GTEST_SKIP() << "release build: no development key";
    World w;
    w.runtimes_time = "2026-12-15T10:00:00.5Z";
    w.publish();
    ASSERT_EQ(w.run("sync_and_verify").exit_code, 0);
    const fs::path cached = w.data / "cache/runtimes.index.json";
    const std::string cached_v2 = file_text(cached);

    w.runtimes_time = "2026-12-15T10:00:00.25Z";
    w.publish();
    const CmdResult r = w.run("sync_and_verify");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err,
              "runtimes/index.json старее уже полученного: generatedAt 2026-12-15T10:00:00.25Z раньше "
              "2026-12-15T10:00:00.5Z\n");
    EXPECT_EQ(file_text(cached), cached_v2);

    w.runtimes_time = "2026-12-16T10:00:00Z";
    w.publish();
    const CmdResult newer = w.run("sync_and_verify");
    EXPECT_EQ(newer.exit_code, 0) << newer.err;
}

// A settings file that is a FIFO (nothing ever writes it), a sparse file of
// 1 TiB or a folder reads as no settings: the command answers at once what
// it answers without a file.
TEST(LocalDocuments, ASettingsFileThatIsNoPlainDocumentReadsAsNone) {
    orvalis::testing::TempDir tmp;
    const fs::path data = tmp / "data";
    const fs::path settings = data / "config/settings.json";
    fs::create_directories(settings.parent_path());
    const std::map<std::string, std::string> env{{"TARVEX_DATA_DIR", data.string()},
                                                 {"TARVEX_BASE_URL", "http://127.0.0.1:9"},
                                                 {"HOME", data.string()},
                                                 {"LANG", "C"}};
    // A reader that blocked or ran out of memory would not answer within the minute.
    const auto run = [&] {
        return orvalis::test::run_cmd(
            "/usr/bin/timeout",
            {"60", (fs::path(ORVALIS_BINARY_DIR) / "bin/orvalis-cmd").string(), "get_launcher_settings"}, env);
    };
    const CmdResult none = run();
    ASSERT_EQ(none.exit_code, 0) << none.err;

    struct Row {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Row> rows{
        {"fifo", [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0644), 0); }},
        {"sparse_1_tib",
         [&] {
             orvalis::testing::write_file(settings, R"({"debugMode": true})");
             ::truncate(settings.c_str(), static_cast<off_t>(1) << 40);
         }},
        {"folder", [&] { fs::create_directories(settings / "inside"); }},
        {"link_to_a_document",
         [&] {
             orvalis::testing::write_file(tmp / "elsewhere.json", R"({"debugMode": true})");
             fs::create_symlink(tmp / "elsewhere.json", settings);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(settings);
        row.make();
        const CmdResult r = run();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, none.out);
    }
}

}  // namespace bounded_reads
