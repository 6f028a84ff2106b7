/*
 * Gives an IndexText its own heap copy, or a view where KeptText finds the characters lie inside
 * its document.
 */
#include "index/index_text.hpp"

#include "index/model.hpp"

#include <functional>
#include <ostream>

namespace orvalis::core {

void IndexText::own(std::string_view text) {
    if (text.empty()) {
        own_.reset();
        view_ = std::string_view("", 0);
        return;
    }
    own_ = std::make_unique<std::string>(text);
    view_ = *own_;
}

std::ostream& operator<<(std::ostream& os, const IndexText& t) { return os << t.view(); }

namespace index_detail {

IndexText KeptText::text_of(std::string_view part) const {
    if (text_) {
        // Comparing unrelated pointers with < is unspecified, while std::less orders them totally;
        // a part ending exactly at the document's end still counts as inside.
        const std::less<const char*> before;
        const char* begin = text_->data();
        const char* end = begin + text_->size();
        if (!before(part.data(), begin) && !before(end, part.data() + part.size()))
            return IndexText(IndexText::InKept{}, part);
    }
    return IndexText(part);
}

}  // namespace index_detail

}  // namespace orvalis::core
