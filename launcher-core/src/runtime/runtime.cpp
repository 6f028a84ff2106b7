#include "runtime/runtime.hpp"

#include "crypto/digest.hpp"
#include "crypto/hash.hpp"
#include "fsutil/document.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "runtime/extract.hpp"

#include <fmt/format.h>

#include <fcntl.h>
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

bool jvm_critical(std::string_view path) {
    return std::find(std::begin(kJvmCriticalFiles), std::end(kJvmCriticalFiles), path) != std::end(kJvmCriticalFiles);
}

// The listed path of the first file below `folder` that is missing, not a
// regular file (a link on the way or at it included), of another length or,
// for the JVM's own files, of other content; none when every file passes.
std::optional<std::string> first_mismatch(const Root& folder, const std::vector<CheckedFile>& files) {
    for (const auto& [file, rel] : files) {
        auto fd = folder.open_file(rel, O_PATH);
        struct stat st {};
        if (!fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) != file.size)
            return file.path;
        if (jvm_critical(file.path) &&
            !regular_file_with_sha256(folder, rel, file.sha256, SizeRule::exactly(file.size)))
            return file.path;
    }
    return std::nullopt;
}

// The same for a runtime folder that may be missing.
std::optional<std::string> first_mismatch(const Root& runtimes, const RelPath& folder,
                                          const std::vector<CheckedFile>& files) {
    auto root = runtimes.sub(folder);
    if (!root) return files.empty() ? std::nullopt : std::optional<std::string>(files.front().file.path);
    return first_mismatch(*root, files);
}

std::expected<std::vector<CheckedFile>, RuntimeError> checked_files(const RuntimeManifest& manifest) {
    std::vector<CheckedFile> out;
    out.reserve(manifest.files.size());
    for (const auto& f : manifest.files) {
        auto rel = checked_relative_path(f.path);
        if (!rel) return std::unexpected(RuntimeError::archive(error_text(rel.error())));
        out.push_back(CheckedFile{f, std::move(*rel)});
    }
    return out;
}

std::unexpected<RuntimeError> runtime_fail(OsError e) { return std::unexpected(RuntimeError(std::move(e))); }

// An unpack that fails takes its staging folder with it, so a failure that
// filled the disk leaves the disk as it found it.
struct StagingGuard {
    const Root& runtimes;
    const RelPath& staging;
    bool keep = false;
    ~StagingGuard() {
        if (!keep) (void)runtimes.remove(staging);
    }
};

// The old folder goes aside first and comes back when the new one cannot
// take its place, so a failed swap never leaves no runtime.
std::expected<void, RuntimeError> swap_in(const Root& runtimes, const RelPath& staging, const RelPath& folder,
                                          const RelPath& aside) {
    auto there = runtimes.info(folder);
    const bool had_old = there && there->has_value();
    if (had_old) {
        if (auto r = runtimes.rename(folder, aside); !r) return runtime_fail(std::move(r.error()));
    }
    if (auto r = runtimes.rename(staging, folder); !r) {
        if (had_old) (void)runtimes.rename(aside, folder);
        return runtime_fail(std::move(r.error()));
    }
    // A copy that cannot be removed now goes with the next installation.
    if (had_old) (void)runtimes.remove(aside);
    return {};
}

// The manifest that was checked goes into the new folder with it.
std::expected<void, RuntimeError> copy_manifest(const Root& runtimes, const RelPath& folder, const Root& staging) {
    const RelPath name = fixed_path(kRuntimeManifestName);
    auto there = runtimes.info(join(folder, name));
    if (!there || !there->has_value()) return {};
    auto text = read_document(runtimes, join(folder, name), kUnsizedDownloadLimit);
    if (!text) return runtime_fail(std::move(text.error()));
    if (auto w = staging.write_atomic(name, *text); !w) return runtime_fail(std::move(w.error()));
    return {};
}

// Steps after the check failed: archive, staging, extraction, swap.
std::expected<void, RuntimeError> reinstall(std::string_view runtime_id, const RuntimePlatform& build,
                                            const Root& runtimes, const RelPath& folder,
                                            const std::vector<CheckedFile>& files, const Downloader& downloader,
                                            const std::atomic<bool>& cancel) {
    const auto segment = archive_segment(build.archive);
    if (segment.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
        return std::unexpected(RuntimeError::archive(build.archive));
    auto archive = checked_relative_path(fmt::format("{}-{}", runtime_id, segment));
    if (!archive || archive->text().find('/') != std::string::npos)
        return std::unexpected(RuntimeError::archive(build.archive));
    if (!regular_file_with_sha256(runtimes, *archive, build.sha256, SizeRule::exactly(build.size), &cancel)) {
        if (auto r = download_one(downloader,
                                  DownloadJob{.url = build.archive,
                                              .sha256 = build.sha256,
                                              .sha1 = "",
                                              .size = build.size,
                                              .root = &runtimes,
                                              .place = *archive},
                                  cancel);
            !r)
            return std::unexpected(std::move(r.error()));
    }

    const RelPath staging = fixed_path(staging_name(runtime_id));
    const RelPath aside = fixed_path(staging.text() + ".old");
    if (auto r = runtimes.remove(staging); !r) return runtime_fail(std::move(r.error()));
    if (auto r = runtimes.remove(aside); !r) return runtime_fail(std::move(r.error()));
    if (auto r = runtimes.make_dirs(staging); !r) return runtime_fail(std::move(r.error()));
    StagingGuard guard{runtimes, staging};
    auto staged = runtimes.sub(staging);
    if (!staged) return runtime_fail(std::move(staged.error()));

    ExecutableSet executables;
    ExecutableSet listed;
    for (const auto& [file, rel] : files) {
        std::string entry = entry_relative_path(rel.text()).value_or(rel.text());
        if (file.executable) executables.insert(entry);
        listed.insert(std::move(entry));
    }
    if (auto r = extract_archive(runtimes, *archive, archive_kind(segment), *staged, executables, &listed); !r)
        return r;

    if (auto r = copy_manifest(runtimes, folder, *staged); !r) return r;
    // What the archive gave must pass the same check as an installed
    // runtime, or it would be reported ready and reinstalled at every sync.
    if (auto bad = first_mismatch(*staged, files))
        return std::unexpected(RuntimeError::archive(fmt::format("файл не совпадает с манифестом: {}", *bad)));
    // A failed swap keeps the complete staging folder, as the old runtime
    // may be partly gone; the next sync removes it before anything else.
    guard.keep = true;
    return swap_in(runtimes, staging, folder, aside);
}

}  // namespace

std::string reinstall_detail(std::string_view runtime_id) {
    return fmt::format("JRE {}: переустановка из архива", runtime_id);
}

std::string first_install_detail(std::string_view runtime_id) {
    return fmt::format("JRE {}: первая установка из архива", runtime_id);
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
                                                     const Platform& platform, const Root& data,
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

    const RelPath runtimes_rel = fixed_path("runtimes");
    if (auto made = data.make_dirs(runtimes_rel); !made)
        return runtime_fail(at_path(data.at(runtimes_rel), made.error()));
    auto store = data.sub(runtimes_rel);
    if (!store) return runtime_fail(at_path(data.at(runtimes_rel), store.error()));
    auto checked_id = checked_relative_path(runtime_id);
    if (!checked_id) return std::unexpected(RuntimeError::NotInCatalog{std::string(runtime_id)});
    const RelPath folder_rel = std::move(*checked_id);
    const RelPath manifest_rel = join(folder_rel, fixed_path(kRuntimeManifestName));
    const fs::path folder = store->at(folder_rel);
    // A link at the runtime's folder is removed as the link itself (its
    // target untouched) and a real folder made there: the runtime is then
    // installed afresh, and nothing is read or written through the link.
    if (auto real = store->real_folder(folder_rel); !real) return runtime_fail(at_path(folder, real.error()));

    // Every finished installation leaves `.platform`; without one nothing was
    // installed here, and the notice says so rather than "переустановка".
    const auto platform_file = store->info(join(folder_rel, fixed_path(kRuntimePlatformName)));
    const bool installed_before = !platform_file || platform_file->has_value();

    if (!regular_file_with_sha256(*store, manifest_rel, build.manifest_sha256,
                                  SizeRule::at_most(kUnsizedDownloadLimit))) {
        if (auto r = download_one(downloader,
                                  DownloadJob{.url = build.manifest,
                                              .sha256 = build.manifest_sha256,
                                              .sha1 = "",
                                              .size = 0,
                                              .sized = false,
                                              .root = &*store,
                                              .place = manifest_rel},
                                  never_cancelled());
            !r)
            return std::unexpected(r.error());
    }
    auto manifest_text = read_document(*store, manifest_rel, kUnsizedDownloadLimit);
    if (!manifest_text) return std::unexpected(manifest_text.error());
    auto manifest = parse_runtime_manifest(*manifest_text);
    if (!manifest) return std::unexpected(RuntimeError::archive(manifest.error().text()));
    auto files = checked_files(*manifest);
    if (!files) return std::unexpected(files.error());

    if (first_mismatch(*store, folder_rel, *files)) {
        if (notice) notice(installed_before ? reinstall_detail(runtime_id) : first_install_detail(runtime_id));
        if (auto r = reinstall(runtime_id, build, *store, folder_rel, *files, downloader, cancel); !r)
            return std::unexpected(r.error());
    }
    // Written only when it changes: a sync that finds the runtime in place writes nothing.
    auto installed = store->sub(folder_rel);
    if (!installed) return runtime_fail(at_path(folder, installed.error()));
    const RelPath platform_rel = fixed_path(kRuntimePlatformName);
    if (read_document(*installed, platform_rel, kPlatformFileLimit).value_or(std::string()) != key) {
        if (auto w = installed->write_atomic(platform_rel, key); !w)
            return runtime_fail(at_path(installed->at(platform_rel), w.error()));
    }
    return installed->at(java_binary(*installed, platform.os));
}

RelPath plain_java_binary(std::string_view os) {
    static const RelPath java = fixed_path("bin/java");
    static const RelPath java_exe = fixed_path("bin/java.exe");
    return os == "windows" ? java_exe : java;
}

RelPath java_binary(const Root& runtime, std::string_view os) {
    if (os == "windows") {
        static const RelPath javaw = fixed_path("bin/javaw.exe");
        if (runtime.is_file(javaw)) return javaw;
    }
    return plain_java_binary(os);
}

Platform installed_platform(const Root& runtime, const Platform& native) {
    if (native.os != "osx") return native;
    const std::string text =
        read_document(runtime, fixed_path(kRuntimePlatformName), kPlatformFileLimit).value_or(std::string());
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    const std::string_view trimmed =
        first == std::string::npos ? std::string_view()
                                   : std::string_view(text).substr(first, text.find_last_not_of(kSpace) - first + 1);
    if (trimmed == "macos-x64") return Platform{"osx", "x64"};
    return native;
}

}  // namespace orvalis::core
