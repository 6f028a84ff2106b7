#pragma once

// Shared pieces of the typed index readers (internal to the index module).

#include "index/index_text.hpp"
#include "json/reader.hpp"
#include "text/digest_text.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::core::index_detail {

using json::Reader;
using json::Status;

template <class T>
Status assign(json::Result<T> v, T& out) {
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
}

inline Status read(Reader& r, std::string& out) { return assign(r.string(), out); }
inline Status read(Reader& r, DigestText& out) {
    auto text = r.string();
    if (!text) return std::unexpected(std::move(text.error()));
    out = *text;
    return {};
}
// A text of its own (the general reader decodes it).
inline Status read(Reader& r, IndexText& out) {
    auto text = r.string();
    if (!text) return std::unexpected(std::move(text.error()));
    out = *text;
    return {};
}
inline Status read(Reader& r, bool& out) { return assign(r.boolean(), out); }
inline Status read(Reader& r, std::uint16_t& out) { return assign(r.u16(), out); }
inline Status read(Reader& r, std::uint32_t& out) { return assign(r.u32(), out); }
inline Status read(Reader& r, std::uint64_t& out) { return assign(r.u64(), out); }

// Null and absence both give none.
Status read(Reader& r, std::optional<std::string>& out);
Status read(Reader& r, std::optional<IndexText>& out);

Status read(Reader& r, std::vector<std::string>& out);

template <class T, class F>
Status read_list(Reader& r, std::vector<T>& out, F&& read_one) {
    out.clear();
    return r.seq([&]() -> Status {
        out.emplace_back();
        return read_one(r, out.back());
    });
}

// An unknown name comes back without a position: the enclosing record or
// list places it when it closes, as the reader places its own semantic faults.
template <class E>
Status read_enum(Reader& r, E& out, std::span<const std::string_view> names) {
    auto idx = r.variant(names);
    if (!idx) return std::unexpected(std::move(idx.error()));
    out = static_cast<E>(*idx);
    return {};
}

// A nested optional record: null gives none.
template <class T, class F>
Status read_optional(Reader& r, std::optional<T>& out, F&& read_one) {
    auto is_null = r.null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) {
        out.reset();
        return {};
    }
    out.emplace();
    return read_one(r, *out);
}

// "invalid type: <what comes next>, expected <expected>", placed as the
// reader places its own type faults. For containers the value is not read.
json::Error invalid_type(Reader& r, std::string_view expected);

}  // namespace orvalis::core::index_detail
