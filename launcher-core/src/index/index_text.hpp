#pragma once

#include <compare>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace orvalis::core {

namespace index_detail {
class KeptText;
}

// A text of a listed file (its path, digest or feature) as the model holds
// it: where the document gave it plainly, a view into the document's own
// text, which the model it came from keeps alive (so an index of many files
// holds no block per text); any other text (one that needed decoding, or
// one made in code) a copy of its own. A copy always holds its own text, so
// it never depends on the model it was copied from; a move keeps a view as
// a view, so a model moved whole keeps its views valid. It reads, compares
// and prints as its text.
class IndexText {
public:
    IndexText() = default;
    IndexText(std::string_view text) { own(text); }                            // NOLINT: a text converts
    IndexText(const std::string& text) : IndexText(std::string_view(text)) {}  // NOLINT
    IndexText(const char* text) : IndexText(std::string_view(text)) {}         // NOLINT
    IndexText(const IndexText& other) { own(other.view_); }
    IndexText(IndexText&& other) noexcept = default;
    IndexText& operator=(const IndexText& other) {
        if (this != &other) *this = IndexText(other);
        return *this;
    }
    IndexText& operator=(IndexText&& other) noexcept = default;
    IndexText& operator=(std::string_view text) { return *this = IndexText(text); }
    IndexText& operator=(const std::string& text) { return *this = std::string_view(text); }
    IndexText& operator=(const char* text) { return *this = std::string_view(text); }
    ~IndexText() = default;

    std::string_view view() const { return view_; }
    operator std::string_view() const { return view_; }  // NOLINT: reads as its text
    std::string str() const { return std::string(view_); }
    bool empty() const { return view_.empty(); }
    std::size_t size() const { return view_.size(); }
    const char* data() const { return view_.data(); }

    friend bool operator==(const IndexText& a, const IndexText& b) { return a.view_ == b.view_; }
    friend bool operator==(const IndexText& a, std::string_view b) { return a.view_ == b; }
    friend bool operator==(const IndexText& a, const std::string& b) { return a.view_ == b; }
    friend bool operator==(const IndexText& a, const char* b) { return a.view_ == std::string_view(b); }
    friend std::strong_ordering operator<=>(const IndexText& a, const IndexText& b) { return a.view_ <=> b.view_; }
    friend std::strong_ordering operator<=>(const IndexText& a, std::string_view b) { return a.view_ <=> b; }
    friend std::strong_ordering operator<=>(const IndexText& a, const std::string& b) {
        return a.view_ <=> std::string_view(b);
    }
    friend std::ostream& operator<<(std::ostream& os, const IndexText& t);

private:
    friend class index_detail::KeptText;
    struct InKept {};
    IndexText(InKept, std::string_view text) : view_(text) {}
    void own(std::string_view text);

    // Into the model's document, or into `own_`; never null, as a string's data is not.
    std::string_view view_{"", 0};
    std::unique_ptr<std::string> own_;  // set only for a text of its own
};

}  // namespace orvalis::core
