#pragma once

// Builds tar.gz, plain tar and ZIP archives in memory for tests, with
// libarchive's writer: regular files with their modes, folder entries,
// symbolic and hard links, and names exactly as given (unsafe ones too).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::testing {

struct ArchiveItem {
    enum class Kind { File, Folder, Symlink, Hardlink };
    Kind kind = Kind::File;
    std::string name;
    std::string data;      // file content
    unsigned mode = 0644;  // permission bits, for files and folders
    std::string target;    // link target

    static ArchiveItem file(std::string name, std::string data, unsigned mode = 0644) {
        return {Kind::File, std::move(name), std::move(data), mode, {}};
    }
    static ArchiveItem folder(std::string name) { return {Kind::Folder, std::move(name), {}, 0755, {}}; }
    static ArchiveItem symlink(std::string name, std::string target) {
        return {Kind::Symlink, std::move(name), {}, 0777, std::move(target)};
    }
    static ArchiveItem hardlink(std::string name, std::string target) {
        return {Kind::Hardlink, std::move(name), {}, 0644, std::move(target)};
    }
};

enum class ArchiveFormat { TarGz, Tar, Zip };

struct ArchiveOptions {
    std::string passphrase;  // ZIP only; non-empty: every file entry is encrypted (traditional PKWARE)
};

// The archive's bytes; aborts the test when libarchive refuses an item.
std::string build_archive(ArchiveFormat format, const std::vector<ArchiveItem>& items,
                          const ArchiveOptions& options = {});

// `n` bytes that do not compress (the same for the same `seed`), so a cut in
// a compressed archive lands where a test means it to.
std::string noise(std::size_t n, std::uint64_t seed = 88172645463325252ull);

}  // namespace orvalis::testing
