#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>

namespace orvalis::json {

// A reader fault: the message and where it was found. `text()` is the form
// that reaches the player: "<message> at line L column C".
struct Error {
    std::string message;
    std::size_t line = 0;    // 1-based; 0 while the position is not known yet
    std::size_t column = 0;  // 1-based column of the byte at fault; see the reader

    bool has_position() const { return line != 0; }
    std::string text() const;
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Moves a read value into `dst` (libstdc++ 12 has no std::expected::transform):
//     case 0: return json::into(r.u32(), m.default_mb);
template <class T, class U>
Status into(Result<T>&& read, U& dst) {
    if (!read) return std::unexpected(std::move(read.error()));
    dst = std::move(*read);
    return {};
}

// Hands a read value to `use` (which returns nothing) on success.
template <class T, class F>
Status then(Result<T>&& read, F&& use) {
    if (!read) return std::unexpected(std::move(read.error()));
    std::forward<F>(use)(std::move(*read));
    return {};
}

}  // namespace orvalis::json
