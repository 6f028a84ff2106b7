#include "hytale/mods.hpp"

#include "fsutil/fsutil.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace orvalis::app {
namespace {

namespace fs = std::filesystem;

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::uint64_t millis_since_epoch(const struct timespec& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

// Copies `from` into a fresh sibling of `to`, gives it the source's times
// and renames it over `to`, so a link standing at `to` is replaced, never
// written through.
bool copy_with_time(const fs::path& from, const fs::path& to) {
    const fs::path tmp = core::unique_temp_path(to);
    std::error_code ec;
    if (!fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec)) {
        fs::remove(tmp, ec);
        return false;
    }
    struct stat st {};
    bool ok = ::stat(from.c_str(), &st) == 0;
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ok = ::utimensat(AT_FDCWD, tmp.c_str(), times, 0) == 0;
    }
    if (ok) ok = ::rename(tmp.c_str(), to.c_str()) == 0;
    if (!ok) fs::remove(tmp, ec);
    return ok;
}

}  // namespace

std::vector<TopFile> list_top_files(const fs::path& folder) {
    std::vector<TopFile> out;
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
    if (!dir) return out;
    const int dfd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (!core::is_valid_utf8(name)) continue;
        struct stat st {};
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        out.push_back({std::string(name), static_cast<std::uint64_t>(st.st_size), millis_since_epoch(st.st_mtim)});
    }
    return out;
}

void mirror_mods(const fs::path& source, const fs::path& target) {
    const std::vector<TopFile> have = list_top_files(source);
    const std::vector<TopFile> held = list_top_files(target);
    if (have.empty() && held.empty()) return;
    std::unordered_map<std::string_view, const TopFile*> held_by_name;
    for (const TopFile& t : held) held_by_name.emplace(t.name, &t);
    std::unordered_set<std::string_view> source_names;
    std::vector<std::string> copy;
    for (const TopFile& s : have) {
        source_names.insert(s.name);
        auto it = held_by_name.find(s.name);
        if (it == held_by_name.end() || !(*it->second == s)) copy.push_back(s.name);
    }
    std::vector<std::string> remove;
    for (const TopFile& t : held)
        if (!source_names.contains(t.name)) remove.push_back(t.name);
    std::sort(copy.begin(), copy.end());
    std::sort(remove.begin(), remove.end());
    if (copy.empty() && remove.empty()) return;
    if (!core::create_dirs(target)) return;
    for (const std::string& name : copy) copy_with_time(source / name, target / name);
    std::error_code ec;
    for (const std::string& name : remove) fs::remove(target / name, ec);
}

}  // namespace orvalis::app
