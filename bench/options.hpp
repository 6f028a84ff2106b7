#pragma once

// The command line every benchmark shares: "--small N --big N --runs N
// --work DIR" (and "--hash-mib N" where a benchmark hashes), in pairs.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace bench {

struct Options {
    int small = 0;
    int big = 0;
    int runs = 1;
    std::optional<std::uint64_t> hash_mib;  // none: the benchmark takes no --hash-mib
    std::filesystem::path work;             // empty: a fresh temporary folder
    std::uint64_t big_mib = 0;              // "--big-mib N": each big file N MiB (0: the benchmark's own sizes)
    bool aria2c = true;                     // "--aria2c 0": leave the aria2c peer out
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
        else if (a == "--big-mib") o.big_mib = std::stoull(v);
        else if (a == "--aria2c") o.aria2c = v != "0";
        else return std::nullopt;
    }
    return o;
}

// Makes a fresh folder named after `name` for `o.work` when none was given;
// true when it did (the caller removes it at the end), false otherwise. A
// given folder that does not exist yet is made (and kept). When no folder can
// be had, the reason is printed and `o.work` is left empty.
inline bool make_own_work(Options& o, const std::string& name) {
    if (!o.work.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.work, ec);
        if (!ec && !std::filesystem::is_directory(o.work, ec)) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) {
            std::fprintf(stderr, "%s: cannot use %s as the work folder: %s\n", name.c_str(), o.work.c_str(),
                         ec.message().c_str());
            o.work.clear();
        }
        return false;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::fprintf(stderr, "%s: cannot make a work folder in %s\n", name.c_str(),
                     std::filesystem::temp_directory_path().c_str());
        return false;
    }
    o.work = tmpl;
    return true;
}

}  // namespace bench
