/*
 * Each key and value first goes through next_item, which writes the comma, line break and
 * indentation due before it; its own text is then appended to out_. has_items_ holds one flag per
 * open container, so its size is also the nesting depth. Callers must pair every begin with its
 * end and follow each key with one value. With a sink, out_ holds only the text not yet handed on,
 * and finish must come last to deliver the tail.
 */
#include "json/stream_writer.hpp"

#include "json/writer.hpp"

#include <charconv>
#include <utility>

namespace orvalis::json {

StreamWriter::StreamWriter(Layout layout, std::size_t reserve) : pretty_(layout == Layout::kPretty) {
    out_.reserve(reserve);
}

StreamWriter::StreamWriter(Layout layout, std::size_t piece, Sink sink)
    : sink_(std::move(sink)), piece_(piece), pretty_(layout == Layout::kPretty) {
    // Size is tested only between tokens, so a piece can overshoot; the extra quarter (4096
    // reserves 5120) absorbs a modest overshoot without reallocation.
    out_.reserve(piece + piece / 4);
}

void StreamWriter::finish() {
    if (sink_ && !out_.empty()) sink_(out_);
    out_.clear();
}

void StreamWriter::next_item() {
    // The sink's view is valid only during the call, because the buffer is cleared and refilled
    // afterwards.
    if (sink_ && out_.size() >= piece_) {
        sink_(out_);
        out_.clear();
    }
    // The key already wrote the separators, so its value must follow the colon directly.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_items_.empty()) return;  // the top-level value
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
    if (pretty_) {
        out_.push_back('\n');
        // The new container is already counted here: items of an array inside an object get 4
        // spaces.
        out_.append(2 * has_items_.size(), ' ');
    }
}

void StreamWriter::open(char bracket) {
    next_item();
    out_.push_back(bracket);
    has_items_.push_back(false);
}

void StreamWriter::close(char bracket) {
    // Read before the pop discards it; the indentation below then uses the outer depth, lining the
    // bracket up with the line that opened it.
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    if (pretty_ && had_items) {
        out_.push_back('\n');
        out_.append(2 * has_items_.size(), ' ');
    }
    out_.push_back(bracket);
}

StreamWriter& StreamWriter::begin_object() {
    open('{');
    return *this;
}

StreamWriter& StreamWriter::end_object() {
    close('}');
    return *this;
}

StreamWriter& StreamWriter::begin_array() {
    open('[');
    return *this;
}

StreamWriter& StreamWriter::end_array() {
    close(']');
    return *this;
}

StreamWriter& StreamWriter::key(std::string_view name) {
    next_item();
    append_quoted(out_, name);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
    after_key_ = true;
    return *this;
}

StreamWriter& StreamWriter::string(std::string_view s) {
    next_item();
    append_quoted(out_, s);
    return *this;
}

StreamWriter& StreamWriter::number(std::uint64_t n) {
    next_item();
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the conversion
    // cannot fail and ec needs no test.
    char digits[20];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    out_.append(digits, end);
    return *this;
}

StreamWriter& StreamWriter::number_token(std::string_view token) {
    next_item();
    out_.append(token);
    return *this;
}

StreamWriter& StreamWriter::boolean(bool b) {
    next_item();
    out_.append(b ? "true" : "false");
    return *this;
}

StreamWriter& StreamWriter::null() {
    next_item();
    out_.append("null");
    return *this;
}

}  // namespace orvalis::json
