#include "hytale/mods.hpp"

#include "fsutil/fd.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "text/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace orvalis::app {
namespace {

std::uint64_t millis_since_epoch(const struct timespec& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

// Copies `from` into a fresh temporary sibling of `to` (below `user`),
// gives it the source's times and renames it over `to`, so a link standing
// at `to` is replaced, never written through.
bool copy_with_time(const core::Root& source, const core::RelPath& from, const core::Root& user,
                    const core::RelPath& to) {
    auto opened = source.open_file(from, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return false;
    const core::UniqueFd in(opened->release());
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto tmp = core::TempSibling::create(user, to);
    if (!tmp) return false;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!core::write_all(tmp->fd(), std::string_view(buf, static_cast<std::size_t>(n)))) return false;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(tmp->fd(), times) != 0) return false;
    return tmp->commit().has_value();
}

}  // namespace

std::vector<TopFile> list_top_files(const core::Root& folder) {
    std::vector<TopFile> out;
    auto entries = folder.list(std::nullopt);
    if (!entries) return out;
    for (const core::NamedEntry& entry : *entries) {
        if (entry.info.kind != core::EntryKind::Other || !core::is_valid_utf8(entry.name)) continue;
        auto rel = core::checked_relative_path(entry.name);
        if (!rel || rel->text() != entry.name) continue;
        // Opened with no link followed and without waiting (a pipe is no
        // mod); its kind and time are read from the descriptor.
        auto file = folder.open_file(*rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!file) continue;
        struct stat st {};
        if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back({entry.name, static_cast<std::uint64_t>(st.st_size), millis_since_epoch(st.st_mtim)});
    }
    return out;
}

void mirror_mods(const core::Root& game, const core::RelPath& source_rel, const core::Root& user,
                 std::string_view mods_name) {
    auto mods = core::checked_relative_path(mods_name);
    if (!mods) return;
    // The source as it stands below the game's root: a link there (or on the
    // way) is no source folder, and nothing is read through it.
    auto source = game.sub(source_rel);
    // A link where the Mods folder goes is the player's or a stranger's, not
    // ours to list, fill or empty: it goes as the link itself.
    if (auto seen = user.info(*mods); !seen) return;
    else if (*seen && (*seen)->kind == core::EntryKind::Link && !user.remove(*mods)) return;
    const std::vector<TopFile> have = source ? list_top_files(*source) : std::vector<TopFile>{};
    auto target = user.sub(*mods);
    const std::vector<TopFile> held = target ? list_top_files(*target) : std::vector<TopFile>{};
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
    if (!user.make_dirs(*mods)) return;
    for (const std::string& name : copy)
        if (auto to = core::checked_relative_path(name); to && to->text() == name)
            copy_with_time(*source, *to, user, core::join(*mods, *to));
    for (const std::string& name : remove)
        if (auto at = core::checked_relative_path(name); at && at->text() == name)
            (void)user.remove(core::join(*mods, *at));
}

}  // namespace orvalis::app
