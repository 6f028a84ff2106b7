#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace orvalis::core {

// A digest's text as the checks keep it: up to 64 bytes (a SHA-256 in hex)
// in place, so that a list of many files holds no block per digest and its
// digests are read where the entry is; a longer text (a hand-edited cache)
// on the heap. It reads, compares and prints as its text.
class DigestText {
public:
    DigestText() = default;
    DigestText(std::string_view text) { assign(text); }                          // NOLINT: a text converts
    DigestText(const std::string& text) : DigestText(std::string_view(text)) {}  // NOLINT
    DigestText(const char* text) : DigestText(std::string_view(text)) {}         // NOLINT
    DigestText(const DigestText& other) { assign(other.view()); }
    DigestText(DigestText&& other) noexcept { take(other); }
    DigestText& operator=(const DigestText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    DigestText& operator=(DigestText&& other) noexcept {
        if (this != &other) take(other);
        return *this;
    }
    DigestText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    DigestText& operator=(const std::string& text) { return *this = std::string_view(text); }
    DigestText& operator=(const char* text) { return *this = std::string_view(text); }
    ~DigestText() = default;

    std::string_view view() const { return long_ ? std::string_view(*long_) : std::string_view(inline_, size_); }
    operator std::string_view() const { return view(); }  // NOLINT: reads as its text
    std::string str() const { return std::string(view()); }
    bool empty() const { return view().empty(); }
    std::size_t size() const { return view().size(); }

    friend bool operator==(const DigestText& a, const DigestText& b) { return a.view() == b.view(); }
    friend bool operator==(const DigestText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const DigestText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const DigestText& a, const char* b) { return a.view() == std::string_view(b); }
    friend std::ostream& operator<<(std::ostream& os, const DigestText& d);

    static constexpr std::size_t kInline = 64;

private:
    void assign(std::string_view text);
    void take(DigestText& other) noexcept;

    char inline_[kInline] = {};
    std::uint32_t size_ = 0;
    std::unique_ptr<std::string> long_;  // set only for a text longer than kInline
};

}  // namespace orvalis::core
