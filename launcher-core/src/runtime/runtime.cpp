#include "runtime/runtime.hpp"

#include "crypto/digest.hpp"
#include "crypto/hash.hpp"
#include "fsutil/document.hpp"
#include "fsutil/fsutil.hpp"
#include "runtime/extract.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <optional>

namespace orvalis::core {

// The most bytes of a runtime's platform file that are read (one key).
constexpr std::uint64_t kPlatformFileLimit = 64 * 1024;

namespace fs = std::filesystem;

namespace {

// A manifest whose paths all passed the check, in the manifest's order.
struct CheckedFile {
    const RuntimeFile& file;
    RelPath rel;
};

bool plain_folder_name(std::string_view id) {
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::expected<void, RuntimeError> require_hex64(std::string_view field, std::string_view value) {
    if (is_sha256_hex(value)) return {};
    return std::unexpected(RuntimeError::archive(fmt::format("{} не из 64 шестнадцатеричных цифр: {}", field, value)));
}

bool is_regular(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode); }

bool jvm_critical(std::string_view path) {
    return std::find(std::begin(kJvmCriticalFiles), std::end(kJvmCriticalFiles), path) != std::end(kJvmCriticalFiles);
}

// The listed path of the first file below `folder` that is missing, not a
// regular file, of another length or, for the JVM's own files, of other
// content; none when every file passes.
std::optional<std::string> first_mismatch(const fs::path& folder, const std::vector<CheckedFile>& files) {
    for (const auto& [file, rel] : files) {
        const fs::path p = rel.under(folder);
        struct stat st {};
        if (!is_regular(p, st) || static_cast<std::uint64_t>(st.st_size) != file.size) return file.path;
        if (jvm_critical(file.path) && !regular_file_with_sha256(p, file.sha256)) return file.path;
    }
    return std::nullopt;
}

std::expected<std::vector<CheckedFile>, RuntimeError> checked_files(const RuntimeManifest& manifest) {
    std::vector<CheckedFile> out;
    out.reserve(manifest.files.size());
    for (const auto& f : manifest.files) {
        auto rel = checked_relative_path(f.path);
        if (!rel) return std::unexpected(RuntimeError::archive(rel.error()));
        out.push_back(CheckedFile{f, std::move(*rel)});
    }
    return out;
}

// Removes the entry at `p` with everything in it, links as links.
std::expected<void, RuntimeError> remove_tree(const fs::path& p) {
    if (auto r = remove_entry(p); !r) return std::unexpected(std::move(r.error()));
    return {};
}

// An unpack that fails takes its staging folder with it, so a failure that
// filled the disk leaves the disk as it found it.
struct StagingGuard {
    const fs::path& staging;
    bool keep = false;
    ~StagingGuard() {
        if (!keep) (void)remove_tree(staging);
    }
};

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The old folder goes aside first and comes back when the new one cannot
// take its place, so a failed swap never leaves no runtime.
std::expected<void, RuntimeError> swap_in(const fs::path& staging, const fs::path& folder, const fs::path& aside) {
    const bool had_old = exists_no_follow(folder);
    if (had_old) {
        if (auto r = rename_over(folder, aside); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = rename_over(staging, folder); !r) {
        if (had_old) (void)rename_over(aside, folder);
        return std::unexpected(std::move(r.error()));
    }
    // A copy that cannot be removed now goes with the next installation.
    if (had_old) (void)remove_tree(aside);
    return {};
}

// Steps after the check failed: archive, staging, extraction, swap.
std::expected<void, RuntimeError> reinstall(std::string_view runtime_id, const RuntimePlatform& build,
                                            const fs::path& runtimes_dir, const fs::path& folder,
                                            const fs::path& manifest_path, const std::vector<CheckedFile>& files,
                                            const Downloader& downloader, const std::atomic<bool>& cancel) {
    const auto segment = archive_segment(build.archive);
    if (segment.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
        return std::unexpected(RuntimeError::archive(build.archive));
    const fs::path archive = runtimes_dir / fmt::format("{}-{}", runtime_id, segment);
    if (!regular_file_with_sha256(archive, build.sha256)) {
        if (auto r =
                download_one(downloader, DownloadJob{build.archive, archive, build.sha256, "", build.size}, cancel);
            !r)
            return std::unexpected(std::move(r.error()));
    }

    const fs::path staging = runtimes_dir / staging_name(runtime_id);
    fs::path aside = staging;
    aside += ".old";
    if (auto r = remove_tree(staging); !r) return r;
    if (auto r = remove_tree(aside); !r) return r;
    if (auto r = create_dirs(staging); !r) return std::unexpected(r.error());
    StagingGuard guard{staging};

    ExecutableSet executables;
    for (const auto& [file, rel] : files)
        if (file.executable) executables.insert(entry_relative_path(rel.text()).value_or(rel.text()));
    if (auto r = extract_archive(archive, archive_kind(segment), staging, executables); !r) return r;

    if (exists_no_follow(manifest_path)) {
        std::error_code ec;
        fs::copy_file(manifest_path, staging / kRuntimeManifestName, fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(OsError(ec));
    }
    // What the archive gave must pass the same check as an installed
    // runtime, or it would be reported ready and reinstalled at every sync.
    if (auto bad = first_mismatch(staging, files))
        return std::unexpected(RuntimeError::archive(fmt::format("файл не совпадает с манифестом: {}", *bad)));
    // A failed swap keeps the complete staging folder, as the old runtime
    // may be partly gone; the next sync removes it before anything else.
    guard.keep = true;
    return swap_in(staging, folder, aside);
}

}  // namespace

std::string reinstall_detail(std::string_view runtime_id) {
    return fmt::format("JRE {}: переустановка из архива", runtime_id);
}

std::string staging_name(std::string_view runtime_id) {
    const auto dot = runtime_id.rfind('.');
    std::string name =
        (dot == std::string_view::npos || dot == 0) ? std::string(runtime_id) : std::string(runtime_id.substr(0, dot));
    name += ".staging";
    if (name == runtime_id) name += ".staging";
    return name;
}

std::string_view archive_segment(std::string_view archive) {
    const auto slash = archive.rfind('/');
    return slash == std::string_view::npos ? archive : archive.substr(slash + 1);
}

std::expected<fs::path, RuntimeError> ensure_runtime(const RuntimeMap& runtimes, std::string_view runtime_id,
                                                     const Platform& platform, const fs::path& data_dir,
                                                     const Downloader& downloader, const RuntimeNotice& notice,
                                                     const std::atomic<bool>& cancel) {
    if (!plain_folder_name(runtime_id)) return std::unexpected(RuntimeError::NotInCatalog{std::string(runtime_id)});
    const auto entry = runtimes.find(runtime_id);
    if (entry == runtimes.end()) return std::unexpected(RuntimeError::NotInCatalog{std::string(runtime_id)});
    const std::string key = platform_key(platform);
    const auto found = entry->second.platforms.find(key);
    if (found == entry->second.platforms.end())
        return std::unexpected(RuntimeError::NoPlatform{std::string(runtime_id), key});
    const RuntimePlatform& build = found->second;
    if (auto r = require_hex64("manifestSha256", build.manifest_sha256); !r) return std::unexpected(r.error());
    if (auto r = require_hex64("sha256", build.sha256); !r) return std::unexpected(r.error());

    const fs::path runtimes_dir = data_dir / "runtimes";
    const fs::path folder = runtimes_dir / fs::path(runtime_id);
    const fs::path manifest_path = folder / kRuntimeManifestName;

    if (!regular_file_with_sha256(manifest_path, build.manifest_sha256)) {
        if (auto r = download_one(downloader,
                                  DownloadJob{.url = build.manifest,
                                              .dest = manifest_path,
                                              .sha256 = build.manifest_sha256,
                                              .sha1 = "",
                                              .size = 0,
                                              .sized = false},
                                  never_cancelled());
            !r)
            return std::unexpected(r.error());
    }
    auto manifest_text = read_document(manifest_path, kUnsizedDownloadLimit);
    if (!manifest_text) return std::unexpected(manifest_text.error());
    auto manifest = parse_runtime_manifest(*manifest_text);
    if (!manifest) return std::unexpected(RuntimeError::archive(manifest.error().text()));
    auto files = checked_files(*manifest);
    if (!files) return std::unexpected(files.error());

    if (first_mismatch(folder, *files)) {
        if (notice) notice(reinstall_detail(runtime_id));
        if (auto r = reinstall(runtime_id, build, runtimes_dir, folder, manifest_path, *files, downloader, cancel); !r)
            return std::unexpected(r.error());
    }
    // Written only when it changes: a sync that finds the runtime in place writes nothing.
    const fs::path platform_file = folder / kRuntimePlatformName;
    if (read_document(platform_file, kPlatformFileLimit).value_or(std::string()) != key) {
        if (auto w = write_atomic(platform_file, key); !w) return std::unexpected(at_path(platform_file, w.error()));
    }
    return java_binary(folder, platform.os);
}

fs::path java_binary(const fs::path& runtime_dir, std::string_view os) {
    if (os == "windows") {
        const fs::path javaw = runtime_dir / "bin" / "javaw.exe";
        struct stat st {};
        if (is_regular(javaw, st)) return javaw;
        return runtime_dir / "bin" / "java.exe";
    }
    return runtime_dir / "bin" / "java";
}

Platform installed_platform(const fs::path& runtime_dir, const Platform& native) {
    if (native.os != "osx") return native;
    const std::string text =
        read_document(runtime_dir / kRuntimePlatformName, kPlatformFileLimit).value_or(std::string());
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    const std::string_view trimmed =
        first == std::string::npos ? std::string_view()
                                   : std::string_view(text).substr(first, text.find_last_not_of(kSpace) - first + 1);
    if (trimmed == "macos-x64") return Platform{"osx", "x64"};
    return native;
}

}  // namespace orvalis::core
