#pragma once

// Writes JSON straight into one growing buffer, token by token, for documents
// produced from a model without building a Value tree first. The layouts are
// those of write_compact and write_pretty: standard escaping, raw UTF-8, two
// spaces per level, {} and [] for empty containers, no final line feed.
//
//     StreamWriter w(StreamWriter::Layout::kPretty);
//     w.begin_object().member("id", "a").key("list").begin_array().end_array().end_object();
//     std::string text = std::move(w).take();

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::json {

class StreamWriter {
public:
    enum class Layout { kCompact, kPretty };

    explicit StreamWriter(Layout layout, std::size_t reserve = 0);
    // Hands the text on to `sink` in pieces of about `piece` bytes as it
    // grows (each cut between two tokens), rather than keeping it whole;
    // `finish` hands on the rest. The pieces joined are what take() would
    // give.
    using Sink = std::function<void(std::string_view)>;
    StreamWriter(Layout layout, std::size_t piece, Sink sink);
    void finish();

    StreamWriter& begin_object();
    StreamWriter& end_object();
    StreamWriter& begin_array();
    StreamWriter& end_array();

    // The name of the next member; its value follows.
    StreamWriter& key(std::string_view name);

    StreamWriter& string(std::string_view s);
    StreamWriter& number(std::uint64_t n);
    // A number token copied as written (a parsed value's own text).
    StreamWriter& number_token(std::string_view token);
    StreamWriter& boolean(bool b);
    StreamWriter& null();

    StreamWriter& member(std::string_view name, std::string_view s) { return key(name).string(s); }
    StreamWriter& member(std::string_view name, const char* s) { return key(name).string(s); }
    StreamWriter& member(std::string_view name, std::uint64_t n) { return key(name).number(n); }
    StreamWriter& member(std::string_view name, bool b) { return key(name).boolean(b); }

    // A value the caller writes itself: the separators before it are
    // written, and the buffer is handed back for the caller to append one
    // whole value in this layout, its lines indented for `depth()` open
    // containers.
    std::string& raw_value() {
        next_item();
        return out_;
    }
    std::size_t depth() const { return has_items_.size(); }
    bool pretty() const { return pretty_; }

    std::string take() && { return std::move(out_); }

private:
    // Separators and indentation before a value, a member's key included.
    void next_item();
    void open(char bracket);
    void close(char bracket);

    std::string out_;
    Sink sink_;
    std::size_t piece_ = 0;
    bool pretty_;
    bool after_key_ = false;
    std::vector<bool> has_items_;  // one per open container
};

}  // namespace orvalis::json
