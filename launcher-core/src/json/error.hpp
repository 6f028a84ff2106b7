#pragma once

#include <cstddef>
#include <expected>
#include <string>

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

}  // namespace orvalis::json
