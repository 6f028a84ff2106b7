#pragma once

// The floor fetch again, made by the launcher's own HTTP client in place of
// curl: the same files from the same server, 16 threads each with its own
// transfer handle and kept-alive connection (as the sync's workers), every
// body thrown away. Its CPU time beside curl's (`fetch_cpu_s`) is what the
// client's per-request work costs above curl's, apart from the sync's files,
// digests and plan.

#include "download/bench.hpp"
#include "sync/bound.hpp"

#include "fetcher/fetcher.hpp"
#include "net/http.hpp"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct ClientFetch {
    double wall_s = -1;
    double cpu_s = -1;  // this process's, user + system
};

inline ClientFetch client_fetch(const std::string& base, const std::vector<BenchFile>& files) {
    auto client = orvalis::core::HttpClient::create(orvalis::app::Fetcher::default_limits().stream_client);
    if (!client) return {};
    struct Discard final : orvalis::core::ResponseSink {
        bool head(int status) override { return status >= 200 && status <= 299; }
        bool data(std::string_view) override { return true; }
    };
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> workers;
        for (int w = 0; w < 16; ++w)
            workers.emplace_back([&] {
                Discard sink;
                for (std::size_t i; (i = next.fetch_add(1)) < files.size() && !failed;) {
                    orvalis::core::HttpRequest req;
                    req.url = base + "/" + files[i].rel;
                    req.max_body = files[i].size;
                    if (!client->stream(req, sink)) failed = true;
                }
            });
    }
    const double wall = seconds_since(start);
    if (failed) return {};
    return {wall, cpu_seconds(RUSAGE_SELF) - cpu_before};
}

}  // namespace bench
