/*
 * Tells whether a program runs out of the temporary folder: runs_from resolves the links in both
 * paths, and lies_inside then compares them name by name.
 */
#include "instance/temp_folder.hpp"

#include <vector>

namespace orvalis::shell {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p) {
        if (c.empty() || c == ".") continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace

fs::path system_temp_folder(const platform::EnvLookup& env) {
    if (auto t = env("TMPDIR"); t && !t->empty()) return fs::path(*t);
    return fs::path("/tmp");
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
    const auto inner = components(path);
    const auto outer = components(folder);
    // Whole names count, so "/tmpfoo/x" is not inside "/tmp". An empty folder contains nothing,
    // while a folder does lie inside itself.
    if (outer.empty() || outer.size() > inner.size()) return false;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (inner[i].native() != outer[i].native()) return false;
    }
    return true;
}

bool runs_from(const fs::path& executable, const fs::path& folder) {
    const auto resolved = [](const fs::path& p) {
        // The error_code form keeps a missing file from throwing.
        std::error_code ec;
        auto c = fs::canonical(p, ec);
        return ec ? p : c;
    };
    return lies_inside(resolved(executable), resolved(folder));
}

}  // namespace orvalis::shell
