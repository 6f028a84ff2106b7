/*
 * Stores a text inline or on the heap by its length; long_ being set tells view which one holds
 * it.
 */
#include "text/digest_text.hpp"

#include <algorithm>
#include <ostream>

namespace orvalis::core {

void DigestText::assign(std::string_view text) {
    if (text.size() <= kInline) {
        long_.reset();
        std::copy(text.begin(), text.end(), inline_);
        size_ = static_cast<std::uint32_t>(text.size());
    } else {
        long_ = std::make_unique<std::string>(text);
        size_ = 0;
    }
}

void DigestText::take(DigestText& other) noexcept {
    std::copy(other.inline_, other.inline_ + other.size_, inline_);
    size_ = other.size_;
    long_ = std::move(other.long_);
    // With long_ moved away too, the source now reads as empty.
    other.size_ = 0;
}

std::ostream& operator<<(std::ostream& os, const DigestText& d) { return os << d.view(); }

}  // namespace orvalis::core
