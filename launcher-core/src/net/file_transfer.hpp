#pragma once

// How a file comes from a URL onto the disk: a streamed download into a
// temporary file the caller made below its root. The fetcher builds its URLs
// and calls this with its stream client.

#include "errors/errors.hpp"
#include "net/downloader.hpp"
#include "net/http.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

namespace orvalis::core {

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
