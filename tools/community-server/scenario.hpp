#pragma once

// The scenario's fault knobs, read from <root>/scenario.json (format in
// README.md). The file is read again whenever it changes, so a test may
// rewrite it while the server runs; the "times" counters start over then.

#include "json/value.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace community {

struct Fault {
    std::optional<int> status;                      // answer this status instead of the route
    std::string body;                               // body of that answer
    std::optional<std::string> location;            // Location header of that answer
    std::chrono::milliseconds delay{0};             // wait before the head is sent
    std::size_t trickle_bytes = 0;                  // send the body this many bytes at a time...
    std::chrono::milliseconds trickle_interval{0};  // ...with this pause between pieces
    std::optional<std::size_t> cut_after;           // close the connection after this many body bytes
    bool wrong_bytes = false;                       // every body byte inverted, same length
    // Bytes of `extra_fill` sent after the body: this many, or without end
    // when the count is none; the head states the whole length only when
    // `extra_declared` and the count is finite (otherwise chunked).
    bool extra = false;
    std::optional<std::uint64_t> extra_bytes;
    char extra_fill = ' ';
    bool extra_declared = false;
    // The body sent chunked, then trailer lines after its last chunk: this
    // many, or without end when the count is none.
    bool trailers = false;
    std::optional<std::uint64_t> trailer_lines;
    // Entity tag of a /dl file: none keeps the digest tag, a text replaces
    // it, an empty optional inside (etag: false) sends no tag and never 304.
    std::optional<std::optional<std::string>> etag;
};

class Scenario {
public:
    explicit Scenario(std::filesystem::path file) : file_(std::move(file)) {}

    // Reads the file (a missing file is an empty scenario); the reader's error otherwise.
    std::optional<std::string> load();

    // The fault for a request path, counting one use of it. An exact key
    // wins over a prefix key ("/dl/big/*"); the longest prefix wins.
    std::optional<Fault> take(std::string_view path);

    // The whole scenario document as last read (an empty object without a
    // file), read again first when the file has changed.
    orvalis::json::Value document();

private:
    struct Entry {
        std::string key;
        Fault fault;
        std::optional<std::size_t> times;  // none: every request
        std::size_t used = 0;
    };
    std::optional<std::string> reload_if_changed();  // caller holds mutex_

    std::filesystem::path file_;
    std::mutex mutex_;
    std::vector<Entry> entries_;  // guarded by mutex_
    // The text last loaded; compared whole, since a rewrite of the same size
    // within one tick of the file system's clock leaves the time stamp alone.
    std::optional<std::string> text_;                       // guarded by mutex_
    orvalis::json::Value document_ = orvalis::json::Map{};  // guarded by mutex_
};

}  // namespace community
