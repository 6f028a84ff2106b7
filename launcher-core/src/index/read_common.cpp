/*
 * Readers for optional texts and string lists, plus the type fault text; they build on the
 * one-value readers of the header.
 */
#include "index/read_common.hpp"

namespace orvalis::core::index_detail {

Status read(Reader& r, std::optional<std::string>& out) {
    auto is_null = r.null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) {
        out.reset();
        return {};
    }
    std::string s;
    if (auto st = read(r, s); !st) return st;
    out = std::move(s);
    return {};
}

Status read(Reader& r, std::optional<IndexText>& out) {
    // Goes through a decoded std::string, so the result always owns its text and never views the
    // document.
    std::optional<std::string> text;
    if (auto st = read(r, text); !st) return st;
    if (text) out.emplace(*text);
    else out.reset();
    return {};
}

Status read(Reader& r, std::vector<std::string>& out) {
    return read_list(r, out, [](Reader& rr, std::string& s) { return read(rr, s); });
}

json::Error invalid_type(Reader& r, std::string_view expected) {
    auto next = r.peek();
    // A container is named from its opening character alone; a scalar is read first, so that its
    // fault can describe the value.
    if (next == '[') return r.error("invalid type: sequence, expected " + std::string(expected));
    if (next == '{') return r.error("invalid type: map, expected " + std::string(expected));
    auto v = r.value();
    if (!v) return v.error();
    return r.error("invalid type: " + json::unexpected_of(*v) + ", expected " + std::string(expected));
}

}  // namespace orvalis::core::index_detail
