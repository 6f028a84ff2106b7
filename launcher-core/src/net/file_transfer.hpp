#pragma once

// The two ways a file comes from a URL onto the disk: a document fetched in
// place, and a streamed download into a temporary file. The fetcher builds
// its URLs and calls these with its two clients.

#include "errors/errors.hpp"
#include "net/http.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

namespace orvalis::core {

// Each piece of a streamed body, after it is written.
using PieceCallback = std::function<void(std::string_view bytes)>;

// GET `url`; a 2xx reply is copied into `dest` (a new temporary name of the
// caller's, created exclusively and never through a link; its folder must
// exist) through 8 KiB pieces. Another status leaves `dest`
// untouched; a body that breaks off leaves the part written so far. A body
// longer than `max_bytes` is a network error naming the URL and the bound,
// and nothing past the bound is read. The cancel flag, when given, is seen
// while the reply is awaited and between pieces: `Cancelled`.
std::expected<void, NetError> fetch_url_to_file(const HttpClient& client, std::string_view url,
                                                const std::filesystem::path& dest, std::uint64_t max_bytes,
                                                const std::atomic<bool>* cancel = nullptr);

// GET `url` and stream a 2xx reply into `out` (the caller's temporary file,
// open for writing) in pieces of up to 256 KiB, calling `on_piece` with each
// piece (never empty) after it is written, so the caller can hash the bytes
// as they pass. The cancel flag is seen before the first piece, between
// pieces and while a piece is awaited. No digest check, no rename and no
// removal here: the file is the caller's. At most `max_bytes` reach `out`
// and `on_piece`: a longer body is a network error naming the URL and the
// bound.
std::expected<void, NetError> download_url_to_fd(const HttpClient& client, std::string_view url, int out,
                                                 std::uint64_t max_bytes, const std::atomic<bool>& cancel,
                                                 const PieceCallback& on_piece);

}  // namespace orvalis::core
