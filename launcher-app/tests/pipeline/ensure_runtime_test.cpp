/*
 * Installs published runtimes into a temporary data folder and checks what is downloaded, reported
 * and left on disk. A test first publishes a build and a catalogue, then calls ensure(), which
 * starts the server if needed, loads the catalogue anew and runs the installation. The server's
 * log is cleared just before that step, so request counts cover the latest run, while the recorded
 * events add up over several runs. Later tests damage the installed folder, replace the build or
 * spoil its description, and then check that a failure leaves the earlier runtime in place.
 */
#include "pipeline/runtimes.hpp"

#include "fetcher/fetcher.hpp"
#include "pipeline/runtime_server.hpp"
#include "testing/core_error.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace orvalis::app {
namespace {

using namespace std::chrono_literals;
using testing_support::ArchiveFormat;
using testing_support::ArchiveItem;
using testing_support::JreFile;
using testing_support::PublishedBuild;
using testing_support::RuntimeServerTest;

// The order matters, because tests change entries by position: 0 is bin/java and 2 is lib/modules.
// bin/java is a script that prints its own path, so it can really be run. The library's text is
// split after \x7f because the E that follows is a hex digit and would be read as part of the
// escape.
const std::vector<JreFile> kJre = {
    {"bin/java", "#!/bin/sh\necho \"java from $0\"\n", true},
    {"lib/server/libjvm.so",
     "\x7f"
     "ELF server vm"},
    {"lib/modules", "modules image of some size"},
    {"conf/security/java.security", "security.provider.1=SUN"},
};

// What every archive carries besides the files: folder entries and links.
const std::vector<ArchiveItem> kFoldersAndLinks = {
    ArchiveItem::folder("bin/"),
    ArchiveItem::folder("legal/"),
    ArchiveItem::symlink("lib/libjli.so", "server/libjvm.so"),
    ArchiveItem::symlink("lib/etc", "/etc"),
};

class EnsureRuntime : public RuntimeServerTest {
protected:
    fs::path runtimes() const { return data / "runtimes"; }
    fs::path folder(std::string_view id = "jre") const { return runtimes() / id; }

    // Publishes `id` for linux-x64 and starts the server.
    PublishedBuild publish(std::string_view id = "jre", std::string_view segment = "linux.tar.gz",
                           ArchiveFormat format = ArchiveFormat::TarGz, const std::vector<JreFile>& files = kJre,
                           const std::vector<ArchiveItem>& extra = kFoldersAndLinks) {
        auto b = publish_build(id, segment, files, format, extra);
        publish_index({{std::string(id), {{"linux-x64", b}}}});
        return b;
    }

    // The server starts on the first call, so a test can publish beforehand. The catalogue is read
    // again on each call, which is how a publish_index between two calls takes effect.
    std::expected<ClientRuntime, core::CoreError> ensure(std::string_view id = "jre") {
        if (!state) start();
        auto index = load_runtimes_index(*state);
        EXPECT_TRUE(index) << core::error_text(index.error());
        if (!index) return std::unexpected(index.error());
        auto fetcher = Fetcher::create(dl_base(*state));
        EXPECT_TRUE(fetcher);
        // Loading the catalogue makes requests of its own. With the log cleared here, a count of
        // zero means that the installation itself asked for nothing.
        server->clear_log();
        return ensure_client_runtime(*state, *fetcher, *index, id, "client-a", cancel);
    }

    // An unexpected success is reported and also gives an empty text, so the caller's comparison
    // with the expected message fails too instead of reading an error that is not there.
    std::string error_of(std::string_view id = "jre") {
        auto r = ensure(id);
        EXPECT_FALSE(r) << id;
        return r ? std::string() : core::error_text(r.error());
    }

    // ensure() does not clear the events. After two runs a size of 1 therefore means that the
    // second one reported no installation.
    std::vector<std::string> runtime_events() const {
        std::vector<std::string> out;
        for (const auto& e : events->events())
            if (e.find("\"runtime\"") != std::string::npos) out.push_back(e);
        return out;
    }
    static std::string runtime_event(std::string_view id, std::string_view what = "первая установка") {
        // Doubled braces stand for single ones in the format. For "jre" the detail reads "JRE jre:
        // первая установка из архива".
        return fmt::format(
            R"(launcher://state {{"clientId":"client-a","detail":"JRE {}: {} из архива","state":"runtime"}})", id,
            what);
    }

    // Every path below the data folder, relative to it.
    std::vector<std::string> data_tree() const {
        std::vector<std::string> out;
        if (!fs::exists(data)) return out;
        // The iterator lists a link to a folder without entering it, so a link shows up as one
        // path. Its order is unspecified, hence the sort before any comparison.
        for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator(); ++it)
            out.push_back(fs::relative(it->path(), data).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Temporary files are recognised by two kinds of name: the ending .part and the beginning
    // .orvalis-tmp-.
    std::vector<std::string> part_files() const {
        std::vector<std::string> out;
        for (const auto& p : data_tree())
            if (p.ends_with(".part") || fs::path(p).filename().string().starts_with(".orvalis-tmp-")) out.push_back(p);
        return out;
    }
    // A named temporary file of the archive: it would land beside the
    // runtimes' folders, while the manifest's, made and renamed within
    // moments, lands in the runtime's.
    std::vector<std::string> archive_part_files() const {
        // For example, runtimes/.orvalis-tmp-1 is kept and runtimes/jre/.orvalis-tmp-1 is not,
        // because the parent folder must be exactly "runtimes".
        std::vector<std::string> out;
        for (auto& p : part_files())
            if (fs::path(p).parent_path() == "runtimes") out.push_back(std::move(p));
        return out;
    }
    // Checks the contents of the files in kJre and nothing more. Additional files go unnoticed, so
    // tests that forbid them check for their absence separately.
    void expect_runtime_files(std::string_view id = "jre") const {
        for (const auto& f : kJre) EXPECT_EQ(orvalis::testing::read_file_text(folder(id) / f.path), f.data) << f.path;
    }

    // Handed to the installation by reference. It is atomic because one test sets it from another
    // thread while the download runs.
    std::atomic<bool> cancel{false};
};

class FirstInstall : public EnsureRuntime,
                     public ::testing::WithParamInterface<std::pair<ArchiveFormat, std::string_view>> {};

TEST_P(FirstInstall, LaysOutTheRuntimeWithItsMarkersAndKeepsTheArchive) {
    const auto [format, segment] = GetParam();
    const auto build = publish("jre", segment, format);
    auto r = ensure();
    ASSERT_TRUE(r) << core::error_text(r.error());
    EXPECT_EQ(r->java, folder() / "bin/java");
    EXPECT_EQ(r->platform, core::native_platform());

    expect_runtime_files();
    EXPECT_EQ(orvalis::testing::read_file_text(folder() / ".platform"), "linux-x64");
    // The manifest is kept byte for byte as it was served.
    EXPECT_EQ(orvalis::testing::read_file_text(folder() / ".manifest.json"),
              orvalis::testing::read_file_text(root / "dl" / build.manifest));
    // The archive stays beside the runtime's folder under the id and the last part of its path, as
    // in jre-linux.tar.gz. Later repairs unpack this copy.
    EXPECT_EQ(orvalis::testing::read_file_text(runtimes() / fmt::format("jre-{}", segment)),
              orvalis::testing::read_file_text(root / "dl" / build.archive));
    // The tree is compared exactly, which also shows what the archive carried and the installation
    // dropped: the empty legal folder and the two links under lib. bin is there because bin/java
    // needs it.
    std::vector<std::string> expected{"cache",
                                      "cache/runtimes.index.json",
                                      "runtimes",
                                      "runtimes/jre",
                                      "runtimes/jre/.manifest.json",
                                      "runtimes/jre/.platform",
                                      "runtimes/jre/bin",
                                      "runtimes/jre/bin/java",
                                      "runtimes/jre/conf",
                                      "runtimes/jre/conf/security",
                                      "runtimes/jre/conf/security/java.security",
                                      "runtimes/jre/lib",
                                      "runtimes/jre/lib/modules",
                                      "runtimes/jre/lib/server",
                                      "runtimes/jre/lib/server/libjvm.so",
                                      fmt::format("runtimes/jre-{}", segment)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(data_tree(), expected);
    EXPECT_EQ(runtime_events(), (std::vector<std::string>{runtime_event("jre")}));
    EXPECT_EQ(server->count("/dl/" + build.manifest), 1u);
    EXPECT_EQ(server->count("/dl/" + build.archive), 1u);

    // The program the launch will start runs.
    struct stat st {};
    ASSERT_EQ(::stat(r->java.c_str(), &st), 0);
    // All three execute bits are required on the program, and none of them may be set on an
    // ordinary file such as lib/modules.
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    EXPECT_EQ(::stat((folder() / "lib/modules").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    FILE* p = ::popen(r->java.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    EXPECT_EQ(::pclose(p), 0);
    // The script prints $0, so the line proves that the returned path itself was started.
    EXPECT_EQ(std::string(line), "java from " + r->java.string() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, FirstInstall,
                         ::testing::Values(std::pair{ArchiveFormat::TarGz, std::string_view("linux.tar.gz")},
                                           std::pair{ArchiveFormat::Zip, std::string_view("linux-x64.zip")}),
                         [](const auto& tp) { return tp.param.first == ArchiveFormat::Zip ? "Zip" : "TarGz"; });

TEST_F(EnsureRuntime, AnIntactRuntimeCostsNoDownloadAndNoState) {
    const auto build = publish();
    ASSERT_TRUE(ensure());
    // The marker is removed to show that an intact runtime gets it back without a reinstall or a
    // request.
    fs::remove(folder() / ".platform");
    auto again = ensure();
    ASSERT_TRUE(again) << core::error_text(again.error());
    EXPECT_EQ(server->count("/dl/" + build.manifest), 0u);
    EXPECT_EQ(server->count("/dl/" + build.archive), 0u);
    EXPECT_EQ(server->requests().size(), 0u);
    EXPECT_EQ(runtime_events().size(), 1u);  // the first install's only
    EXPECT_EQ(orvalis::testing::read_file_text(folder() / ".platform"), "linux-x64");
}

// Describes one kind of damage and what the next run should do about it. apply is a plain function
// pointer, so the lambdas given for it cannot capture anything.
struct Damage {
    std::string_view name;
    void (*apply)(const fs::path& runtime);
    // False for damage that the check does not notice: the runtime is then accepted as it stands
    // and no second event appears.
    bool reinstalled;
    bool manifest_fetched = false;  // the manifest went with the folder
};

class DamagedRuntime : public EnsureRuntime, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedRuntime, IsRepairedFromTheKeptArchiveWhenTheCheckSeesIt) {
    const auto build = publish();
    ASSERT_TRUE(ensure());
    GetParam().apply(folder());
    auto r = ensure();
    ASSERT_TRUE(r) << core::error_text(r.error());
    // The first run already stored the archive, so a repair must not download it again, even when
    // the whole runtime folder is gone.
    EXPECT_EQ(server->count("/dl/" + build.archive), 0u);
    // The stored manifest lies inside the runtime's folder. It has to be fetched again only in the
    // case that removes that folder.
    EXPECT_EQ(server->count("/dl/" + build.manifest), GetParam().manifest_fetched ? 1u : 0u);
    EXPECT_EQ(runtime_events().size(), GetParam().reinstalled ? 2u : 1u);
    // A folder that held a finished installation is reinstalled; one gone whole is installed anew.
    if (GetParam().reinstalled) {
        EXPECT_EQ(runtime_events().back(),
                  runtime_event("jre", GetParam().manifest_fetched ? "первая установка" : "переустановка"));
    }
    // Skipped for unnoticed damage, where the changed file is still in place and the comparison
    // would fail.
    if (GetParam().reinstalled) expect_runtime_files();
    // The old folder went aside and is gone; nothing of the installation stays.
    EXPECT_FALSE(fs::exists(runtimes() / "jre.staging"));
    EXPECT_FALSE(fs::exists(runtimes() / "jre.staging.old"));
    // A reinstalled runtime is replaced as a whole: what the old folder held besides its files is gone.
    if (GetParam().reinstalled) {
        EXPECT_FALSE(fs::exists(folder() / "modules.moved"));
    }
}

// Changes the second character, so the file needs at least two. In bin/java the '!' becomes 'x';
// the length stays the same and only a digest can tell.
void same_size(const fs::path& p) {
    std::string text = orvalis::testing::read_file_text(p);
    text[1] = text[1] == 'x' ? 'y' : 'x';
    orvalis::testing::write_file(p, text);
}

// At an unchanged size, a change is noticed in bin/java and in the JVM library but not in
// lib/modules. The remaining files are held to their presence, kind and size, which spares hashing
// the whole runtime on each start.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedRuntime,
    ::testing::Values(
        Damage{"CriticalFileChangedAtTheSameSize", [](const fs::path& rt) { same_size(rt / "bin/java"); }, true},
        Damage{"JvmLibraryChangedAtTheSameSize", [](const fs::path& rt) { same_size(rt / "lib/server/libjvm.so"); },
               true},
        Damage{"OtherFileChangedAtTheSameSize", [](const fs::path& rt) { same_size(rt / "lib/modules"); }, false},
        Damage{"OtherFileOfAnotherSize",
               [](const fs::path& rt) { orvalis::testing::write_file(rt / "lib/modules", "short"); }, true},
        Damage{"OtherFileMissing", [](const fs::path& rt) { fs::remove(rt / "conf/security/java.security"); }, true},
        Damage{"FolderInPlaceOfAFile",
               [](const fs::path& rt) {
                   fs::remove(rt / "lib/modules");
                   fs::create_directories(rt / "lib/modules");
               },
               true},
        Damage{"LinkInPlaceOfAFile",
               [](const fs::path& rt) {
                   // The link leads to the original file, so size and contents seen through it are
                   // right. The damage shows only when the name itself is looked at without
                   // following the link.
                   fs::rename(rt / "lib/modules", rt / "modules.moved");
                   fs::create_symlink(rt / "modules.moved", rt / "lib/modules");
               },
               true},
        Damage{"WholeFolderGoneButTheArchiveKept", [](const fs::path& rt) { fs::remove_all(rt); }, true, true}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(EnsureRuntime, ALostArchiveIsDownloadedAgain) {
    const auto build = publish();
    ASSERT_TRUE(ensure());
    fs::remove(runtimes() / "jre-linux.tar.gz");
    // The damaged program forces a reinstall, which then finds no kept archive and has to download
    // it.
    same_size(folder() / "bin/java");
    ASSERT_TRUE(ensure());
    EXPECT_EQ(server->count("/dl/" + build.archive), 1u);
    expect_runtime_files();
}

TEST_F(EnsureRuntime, ANewManifestDigestFetchesTheManifestAndInstallsTheNewBuild) {
    publish();
    ASSERT_TRUE(ensure());
    auto files = kJre;
    files.push_back({"lib/added", "a file of the new build"});
    // The installed files still match their own manifest. Only the new digest in the catalogue
    // tells the launcher that another build is due.
    files[2].data = "new modules";
    const auto next = publish_build("jre", "linux-2.tar.gz", files, ArchiveFormat::TarGz, {}, "2");
    publish_index({{"jre", {{"linux-x64", next}}}});
    auto r = ensure();
    ASSERT_TRUE(r) << core::error_text(r.error());
    EXPECT_EQ(server->count("/dl/" + next.manifest), 1u);
    EXPECT_EQ(server->count("/dl/" + next.archive), 1u);
    EXPECT_EQ(orvalis::testing::read_file_text(folder() / "lib/added"), "a file of the new build");
    EXPECT_EQ(orvalis::testing::read_file_text(folder() / "lib/modules"), "new modules");
    EXPECT_EQ(orvalis::testing::read_file_text(folder() / ".manifest.json"),
              orvalis::testing::read_file_text(root / "dl" / next.manifest));
}

// With no files listed there is nothing that could be missing, so the check passes at once. The
// path of bin/java is returned although no such file was installed, and the archive is not
// requested.
TEST_F(EnsureRuntime, AnEmptyManifestCountsAsInstalled) {
    const auto build = publish("jre", "linux.tar.gz", ArchiveFormat::TarGz, {});
    auto r = ensure();
    ASSERT_TRUE(r) << core::error_text(r.error());
    EXPECT_EQ(r->java, folder() / "bin/java");
    EXPECT_EQ(server->count("/dl/" + build.archive), 0u);
    EXPECT_TRUE(runtime_events().empty());
    EXPECT_EQ(orvalis::testing::read_file_text(folder() / ".platform"), "linux-x64");
}

TEST_F(EnsureRuntime, ManifestDigestsCompareWithoutRegardToCase) {
    auto files = kJre;
    auto build = publish_build("jre", "linux.tar.gz", files);
    std::string manifest = manifest_of(files);
    const std::string lower = core::sha256_hex(files[0].data);
    std::string upper = lower;
    // The character goes through unsigned char because toupper is undefined for negative values.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    manifest.replace(manifest.find(lower), lower.size(), upper);
    serve(build.manifest, manifest);
    // The digest is taken after the manifest's text was changed and is then put in capitals as
    // well. Both comparisons, of the manifest and of a file in it, thus meet capital letters.
    build.manifest_sha256 = core::sha256_hex(manifest);
    std::transform(build.manifest_sha256.begin(), build.manifest_sha256.end(), build.manifest_sha256.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    publish_index({{"jre", {{"linux-x64", build}}}});
    ASSERT_TRUE(ensure());
    // The first run shows that capitals are accepted on download, the second that they also match
    // the installed files: no request and no further event.
    ASSERT_TRUE(ensure());
    EXPECT_EQ(server->requests().size(), 0u);
    EXPECT_EQ(runtime_events().size(), 1u);
}

TEST_F(EnsureRuntime, ACapitalZipExtensionIsReadAsTarGzAndFailsAsDamaged) {
    // The ending is compared with its case, so .ZIP does not select the zip reader and the zip
    // bytes reach the one for tar.gz.
    publish("jre", "linux.ZIP", ArchiveFormat::Zip);
    const auto text = error_of();
    EXPECT_EQ(text, "архив рантайма повреждён: Unrecognized archive format");
    EXPECT_FALSE(fs::exists(folder() / "bin/java"));
}

TEST_F(EnsureRuntime, UnsafeEntriesFailAndTheInstalledRuntimeStays) {
    publish();
    ASSERT_TRUE(ensure());
    const std::string outside = (tmp / "outside-evil").string();
    int n = 2;
    // The names climb directly, climb through a folder, are absolute, start with a drive letter or
    // use backslashes. The last two are refused on Linux as well.
    for (const std::string& name : {std::string("../../evil"), std::string("lib/../../evil"), outside,
                                    std::string("C:/evil"), std::string("..\\..\\evil")}) {
        auto files = kJre;
        files.push_back({"lib/new", std::to_string(n)});
        // The number goes into the archive's name and into lib/new, as in bad-2.tar.gz. Each round
        // thus has its own archive and manifest and cannot reuse what the round before left.
        const auto bad = publish_build("jre", fmt::format("bad-{}.tar.gz", n), files, ArchiveFormat::TarGz,
                                       {ArchiveItem::file(name, "escaped")}, std::to_string(n));
        ++n;
        publish_index({{"jre", {{"linux-x64", bad}}}});
        EXPECT_EQ(error_of(), "архив рантайма повреждён: небезопасный путь: " + name);
        expect_runtime_files();
        // lib/new is listed in the manifest and carried by the archive, so it would be there if
        // the new folder had been swapped in.
        EXPECT_FALSE(fs::exists(folder() / "lib/new"));
        // From a folder directly under runtimes, "../../evil" leads here.
        EXPECT_FALSE(fs::exists(data / "evil"));
        EXPECT_FALSE(fs::exists(tmp / "evil"));
        EXPECT_FALSE(fs::exists(outside));
    }
    for (const auto& p : data_tree()) EXPECT_TRUE(p.starts_with("runtimes") || p.starts_with("cache")) << p;
}

TEST_F(EnsureRuntime, AWrongArchiveDigestGivesTheDownloadersTextAndLeavesNoFile) {
    auto build = publish_build("jre", "linux.tar.gz", kJre);
    // 64 hex digits have the right form, so the digest passes the check made before downloading
    // and fails only against the received bytes.
    const std::string wrong(64, 'a');
    build.sha256 = wrong;
    publish_index({{"jre", {{"linux-x64", build}}}});
    EXPECT_EQ(error_of(), fmt::format("{}: хеш скачанного не совпал (ожидался {})", build.archive, wrong));
    EXPECT_TRUE(part_files().empty());
    EXPECT_FALSE(fs::exists(runtimes() / "jre-linux.tar.gz"));
    // The state is reported before the download begins, so it is seen even though the installation
    // fails.
    EXPECT_EQ(runtime_events().size(), 1u);
}

TEST_F(EnsureRuntime, AnIncompleteArchiveFailsAndTheOldRuntimeStays) {
    publish();
    ASSERT_TRUE(ensure());
    std::vector<JreFile> files = kJre;
    // Noise hardly compresses, so the archive stays large and half of it ends in the middle of the
    // data.
    files.push_back({"lib/big", orvalis::testing::noise(300000)});
    auto build = publish_build("jre", "cut.tar.gz", files, ArchiveFormat::TarGz, {}, "cut");
    const std::string whole = orvalis::testing::read_file_text(root / "dl" / build.archive);
    const std::string cut = whole.substr(0, whole.size() / 2);
    serve(build.archive, cut);
    // Digest and size are published for the shortened bytes. The download therefore passes its
    // checks and the failure comes from unpacking.
    build.sha256 = core::sha256_hex(cut);
    build.size = cut.size();
    publish_index({{"jre", {{"linux-x64", build}}}});
    EXPECT_EQ(error_of(), "io: truncated gzip input");
    expect_runtime_files();
    EXPECT_FALSE(fs::exists(folder() / "lib/big"));
}

TEST_F(EnsureRuntime, AnArchiveThatDoesNotMatchItsManifestIsNeverSwappedIn) {
    publish();
    ASSERT_TRUE(ensure());
    // The manifest adds a file and promises the original bin/java; the
    // archive carries the file and another bin/java.
    auto promised = kJre;
    promised.push_back({"lib/new", "new"});
    auto carried = promised;
    carried[0].data = "#!/bin/sh\necho other java\n";
    auto build = publish_build("jre", "other.tar.gz", carried, ArchiveFormat::TarGz, {}, "other");
    const std::string manifest = manifest_of(promised);
    // publish_build has already served a manifest of what the archive carries. This one replaces
    // it, and its digest has to follow into the catalogue or the manifest itself would be refused.
    serve(build.manifest, manifest);
    build.manifest_sha256 = core::sha256_hex(manifest);
    publish_index({{"jre", {{"linux-x64", build}}}});
    EXPECT_EQ(error_of(), "архив рантайма повреждён: файл не совпадает с манифестом: bin/java");
    expect_runtime_files();
    EXPECT_FALSE(fs::exists(folder() / "lib/new"));
    // Nothing was reported ready: the next run fails the same way, without downloading again.
    EXPECT_EQ(error_of(), "архив рантайма повреждён: файл не совпадает с манифестом: bin/java");
    // The archive matches its own published digest, so it was kept after the first failure and the
    // second run unpacks that copy.
    EXPECT_EQ(server->count("/dl/" + build.archive), 0u);
}

TEST_F(EnsureRuntime, LeftoversOfAnInterruptedInstallationAreRemoved) {
    publish();
    // Were the staging folder reused as it is, junk would be carried into the finished runtime,
    // which the last check rules out.
    orvalis::testing::write_file(runtimes() / "jre.staging/junk/file", "left");
    orvalis::testing::write_file(runtimes() / "jre.staging.old/bin/java", "old");
    ASSERT_TRUE(ensure());
    expect_runtime_files();
    EXPECT_FALSE(fs::exists(runtimes() / "jre.staging"));
    EXPECT_FALSE(fs::exists(runtimes() / "jre.staging.old"));
    EXPECT_FALSE(fs::exists(folder() / "junk"));
}

TEST_F(EnsureRuntime, IdsWithDotsStageBesideTheirFolder) {
    // The version's dots must not be taken for a file extension when the staging name is formed.
    // The second id is itself the name of jre's staging folder and must still install as a runtime
    // of its own.
    for (std::string_view id : {"jre-17.0.2", "jre.staging"}) {
        publish(id);
        // ensure() starts a server only when there is no state, so dropping both makes each id
        // begin with a fresh one.
        state.reset();
        server.reset();
        auto r = ensure(id);
        ASSERT_TRUE(r) << id << ": " << core::error_text(r.error());
        expect_runtime_files(id);
        EXPECT_FALSE(fs::exists(runtimes() / core::staging_name(id))) << id;
        EXPECT_FALSE(fs::exists(runtimes() / (core::staging_name(id) + ".old"))) << id;
    }
}

TEST_F(EnsureRuntime, CatalogueAndPlatformFaultsTouchNothing) {
    auto build = publish_build("jre", "linux.tar.gz", kJre);
    // "LINUX-x64" is there to show that platform names are compared with their case. Without that,
    // the last case would find a build.
    publish_index({{"jre", {{"windows-x64", build}, {"LINUX-x64", build}}}, {"ok", {{"linux-x64", build}}}});
    start();
    const std::pair<std::string_view, std::string> cases[] = {
        {"nope", "рантайм nope отсутствует в каталоге runtimes"},
        {"JRE", "рантайм JRE отсутствует в каталоге runtimes"},
        {"", "рантайм  отсутствует в каталоге runtimes"},
        {"..", "рантайм .. отсутствует в каталоге runtimes"},
        {"a/b", "рантайм a/b отсутствует в каталоге runtimes"},
        {"a\\b", "рантайм a\\b отсутствует в каталоге runtimes"},
        {"c:x", "рантайм c:x отсутствует в каталоге runtimes"},
        {"jre", "у рантайма jre нет платформы linux-x64"},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(error_of(id), text) << id;
    EXPECT_EQ(server->requests().size(), 0u);
    // Ids such as ".." or "a/b" fail the lookup in the catalogue, before a path is made from them.
    EXPECT_FALSE(fs::exists(runtimes()));
    EXPECT_TRUE(runtime_events().empty());
}

TEST_F(EnsureRuntime, DigestsThatAreNotSha256AreRefusedBeforeAnyDownload) {
    const auto good = publish_build("jre", "linux.tar.gz", kJre);
    struct Case {
        void (*spoil)(PublishedBuild&);
        std::string_view text;
    };
    // An ending "…" marks a prefix, after which the message goes on with the digest itself.
    // pop_back leaves 63 digits, and 'g' keeps the length at 64 but is not a hex digit. The empty
    // digests leave nothing after the colon and are compared whole.
    const Case cases[] = {
        {[](PublishedBuild& b) { b.manifest_sha256 = ""; },
         "архив рантайма повреждён: manifestSha256 не из 64 шестнадцатеричных цифр: "},
        {[](PublishedBuild& b) { b.manifest_sha256.pop_back(); },
         "архив рантайма повреждён: manifestSha256 не из 64 шестнадцатеричных цифр: …"},
        {[](PublishedBuild& b) { b.sha256 = ""; },
         "архив рантайма повреждён: sha256 не из 64 шестнадцатеричных цифр: "},
        {[](PublishedBuild& b) { b.sha256.back() = 'g'; },
         "архив рантайма повреждён: sha256 не из 64 шестнадцатеричных цифр: …"},
    };
    for (const auto& c : cases) {
        // Each case spoils a new copy, so the faults do not add up.
        auto b = good;
        c.spoil(b);
        publish_index({{"jre", {{"linux-x64", b}}}});
        const std::string text = error_of();
        if (c.text.ends_with("…"))
            EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - std::string_view("…").size()))) << text;
        else EXPECT_EQ(text, c.text);
        // This holds for the archive's digest too: both are checked before even the manifest is
        // requested.
        EXPECT_EQ(server->requests().size(), 0u);
    }
    EXPECT_FALSE(fs::exists(runtimes()));
}

TEST_F(EnsureRuntime, AManifestPathThatLeavesTheFolderIsRefused) {
    auto build = publish_build("jre", "linux.tar.gz", kJre);
    for (std::string_view path : {"../escape", "/etc/passwd", "bin\\java.exe", "C:/x"}) {
        // The first entry is good and the second one is not, so the check cannot stop at the
        // first. The manifest is downloaded and refused, and the archive is never asked for.
        const std::string manifest = manifest_of({{"bin/java", kJre[0].data, true}, {std::string(path), "x"}});
        serve(build.manifest, manifest);
        build.manifest_sha256 = core::sha256_hex(manifest);
        publish_index({{"jre", {{"linux-x64", build}}}});
        EXPECT_EQ(error_of(), fmt::format("архив рантайма повреждён: небезопасный путь: {}", path));
        EXPECT_EQ(server->count("/dl/" + build.archive), 0u);
    }
}

TEST_F(EnsureRuntime, ABackslashOrColonInTheSegmentIsRefused) {
    for (std::string_view segment : {"a\\b.tar.gz", "c:b.tar.gz"}) {
        auto build = publish_build("jre", "linux.tar.gz", kJre);
        // The path is changed only in the catalogue and no such file is served. Its last part
        // would become part of the kept archive's name, so it is refused by its text before a
        // request.
        build.archive = fmt::format("runtimes/jre/{}", segment);
        publish_index({{"jre", {{"linux-x64", build}}}});
        EXPECT_EQ(error_of(), fmt::format("архив рантайма повреждён: {}", build.archive));
        EXPECT_EQ(server->count("/dl/" + build.archive), 0u);
    }
    EXPECT_EQ(runtime_events().size(), 2u);  // the state goes out before the archive is looked at
}

TEST_F(EnsureRuntime, ACancelStopsATrickledArchiveDownloadAndLeavesNoPartFile) {
    publish();
    ASSERT_TRUE(ensure());
    std::vector<JreFile> files = kJre;
    // At 1000 bytes per 100 ms, 200000 bytes of noise need about 20 s. Ending within the 15 s
    // allowed below is possible only if the cancel breaks the download off.
    files.push_back({"lib/big", orvalis::testing::noise(200000)});
    const auto next = publish_build("jre", "next.tar.gz", files, ArchiveFormat::TarGz, {}, "next");
    publish_index({{"jre", {{"linux-x64", next}}}});
    orvalis::testing::write_scenario(
        root, fmt::format(R"({{"faults": {{"/dl/{}": {{"trickle": {{"bytes": 1000, "intervalMs": 100}}}}}}}})",
                          next.archive));
    std::atomic<bool> saw_request{false};
    std::atomic<bool> part_seen_while_arriving{false};
    std::jthread canceller([&] {
        // Once the archive has been asked for, its bytes are trickling in;
        // what of it has come stands under no name meanwhile.
        const std::string archive = "/dl/" + next.archive;
        // Waits up to 1000 times 10 ms for the request. The cancel is set even if none came, so
        // the test ends and saw_request tells what happened.
        for (int i = 0; i < 1000 && server->count(archive) == 0; ++i) std::this_thread::sleep_for(10ms);
        saw_request = server->count(archive) != 0;
        // About two portions arrive in this time, so the look at the folder falls in the middle of
        // the download.
        std::this_thread::sleep_for(200ms);
        part_seen_while_arriving = !archive_part_files().empty();
        cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(), "скачивание прервано");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    // The thread must be finished before its two results are read.
    canceller.join();
    EXPECT_TRUE(saw_request);
    EXPECT_FALSE(part_seen_while_arriving);
    EXPECT_TRUE(part_files().empty());
    EXPECT_FALSE(fs::exists(runtimes() / "jre-next.tar.gz"));
    expect_runtime_files();
}

TEST_F(EnsureRuntime, ACancelDoesNotStopTheManifestDownload) {
    const auto build = publish();
    // Set before the run, so it is already in force when the manifest is fetched. The manifest
    // still arrives and is stored, and the cancel takes effect at the archive, before its request.
    cancel = true;
    EXPECT_EQ(error_of(), "скачивание прервано");
    EXPECT_EQ(orvalis::testing::read_file_text(folder() / ".manifest.json"),
              orvalis::testing::read_file_text(root / "dl" / build.manifest));
    EXPECT_EQ(server->count("/dl/" + build.archive), 0u);
    EXPECT_TRUE(part_files().empty());
}

}  // namespace
}  // namespace orvalis::app
