#pragma once

// The command line every benchmark shares: "--small N --big N --runs N
// --work DIR" (and "--hash-mib N" where a benchmark hashes), in pairs.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace bench {

struct Options {
    int small = 0;
    int big = 0;
    int runs = 1;
    std::optional<std::uint64_t> hash_mib;  // none: the benchmark takes no --hash-mib
    std::filesystem::path work;             // empty: a fresh temporary folder
};

// The options over `defaults`; none for an unknown option or a missing value.
// At least one run.
inline std::optional<Options> parse_options(int argc, char** argv, Options defaults) {
    if (argc % 2 == 0) return std::nullopt;
    Options o = std::move(defaults);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--small") o.small = std::stoi(v);
        else if (a == "--big") o.big = std::stoi(v);
        else if (a == "--runs") o.runs = std::max(1, std::stoi(v));
        else if (a == "--hash-mib" && o.hash_mib) o.hash_mib = std::stoull(v);
        else if (a == "--work") o.work = v;
        else return std::nullopt;
    }
    return o;
}

// Makes a fresh folder named after `name` for `o.work` when none was given;
// true when it did (the caller removes it at the end), false otherwise or when
// it could not (then `o.work` stays empty).
inline bool make_own_work(Options& o, const std::string& name) {
    if (!o.work.empty()) return false;
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) return false;
    o.work = tmpl;
    return true;
}

}  // namespace bench
