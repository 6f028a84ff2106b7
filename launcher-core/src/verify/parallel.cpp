/*
 * Hashes a batch by letting the calling thread and its helpers draw indices from one shared
 * counter, each result going to the slot of its own file, so the output order does not depend on
 * which thread finishes first.
 */
#include "verify/parallel.hpp"

#include "crypto/hash.hpp"
#include "fsutil/root.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace orvalis::core {

unsigned digest_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned cores = 0;
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
    // Reached when the affinity query fails; hardware_concurrency may itself answer 0, which the
    // clamp below lifts to 1.
    if (cores == 0) cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, kMaxDigestThreads);
}

std::vector<std::expected<std::string, OsError>> digest_files(const Root& root, std::span<const RelPath> files,
                                                              DigestKind kind, unsigned threads,
                                                              const std::atomic<bool>* cancel) {
    std::vector<std::expected<std::string, OsError>> out(files.size(), std::string());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1))
            out[i] = kind == DigestKind::Sha1 ? sha1_file(root, files[i], cancel) : sha256_file(root, files[i], cancel);
    };
    // The calling thread works too: 8 threads for 3 files start min(8, 3) - 1 = 2 helpers.
    const std::size_t helpers = files.empty() ? 0 : std::min<std::size_t>(std::max(threads, 1u), files.size()) - 1;
    std::vector<std::jthread> pool;
    pool.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
    work();
    return out;
}

}  // namespace orvalis::core
