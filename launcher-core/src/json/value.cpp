/*
 * Implements the two object kinds over one member vector, and the lookups, comparisons and integer
 * conversions of a value. Map keeps its vector sorted and free of repeats, which its binary search
 * relies on; Record searches before appending to keep names unique. Lookups through the shared
 * base scan linearly, since it cannot assume an order.
 */
#include "json/value.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace orvalis::json {

Map::Map(std::initializer_list<Member> members) {
    for (const auto& m : members) set(m.first, m.second);
}

Map Map::from_unsorted(std::vector<Member> members) {
    // Stability keeps equal names in arrival order, so the last of a run is the latest: b=1, a=2,
    // b=3 sorts to a=2, b=1, b=3, and the loop drops b=1.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.first < b.first; });
    // Of each run of equal names keep the last one.
    Map o;
    o.members_.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        o.members_.push_back(std::move(members[i]));
    }
    return o;
}

void Map::set(std::string key, Value value) {
    // Parsed documents arrive mostly in order already: append is the fast path.
    if (members_.empty() || members_.back().first < key) {
        members_.emplace_back(std::move(key), std::move(value));
        return;
    }
    // Finds the first name not less than key, which is either the key itself or the place to
    // insert it. A repeat of the last name also lands here, since the fast path needs a strictly
    // greater one.
    auto it = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const Member& m, const std::string& k) { return m.first < k; });
    if (it != members_.end() && it->first == key) {
        it->second = std::move(value);
    } else {
        members_.emplace(it, std::move(key), std::move(value));
    }
}

Record::Record(std::initializer_list<Member> members) {
    for (const auto& m : members) push_back(m.first, m.second);
}

void Record::push_back(std::string key, Value value) {
    if (Value* held = find(key)) {
        *held = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
}

// The pointer leads into the member vector, so adding or erasing members can invalidate it.
const Value* Object::find(std::string_view key) const {
    for (const auto& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    for (auto& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

bool Object::erase(std::string_view key) {
    auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.first == key; });
    if (it == members_.end()) return false;
    members_.erase(it);
    return true;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

// A value that is neither kind makes std::get throw std::bad_variant_access.
const Object& Value::as_object() const {
    if (const auto* map = std::get_if<Map>(&v_)) return *map;
    return std::get<Record>(v_);
}

Object& Value::as_object() {
    if (auto* map = std::get_if<Map>(&v_)) return *map;
    return std::get<Record>(v_);
}

bool operator==(const Value& a, const Value& b) {
    // Variants holding different alternatives are never equal, so a Map and a Record with the same
    // members must be compared through their base.
    if (a.is_object() && b.is_object()) return a.as_object() == b.as_object();
    // Numbers compare by token text here: 1.0 and 1 differ.
    return a.v_ == b.v_;
}

const Value* Value::get(std::string_view key) const { return is_object() ? as_object().find(key) : nullptr; }

std::optional<std::string_view> Value::string_at(std::string_view key) const {
    const Value* v = get(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->as_string());
}

namespace {
// Accepts an optional minus and at least one digit; "1.5", "1e3" and a lone "-" are refused.
bool plain_integer(std::string_view t) {
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

std::optional<std::uint64_t> Value::to_u64() const {
    if (!is_number()) return std::nullopt;
    const std::string& t = as_number().token;
    // The digit check comes first because it rules out an empty token, on which front() would be
    // undefined. "-0" yields nothing here, yet 0 from to_i64.
    if (!plain_integer(t) || t.front() == '-') return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // Overflow surfaces as an error code: 18446744073709551616 gives no value.
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> Value::to_i64() const {
    if (!is_number()) return std::nullopt;
    const std::string& t = as_number().token;
    if (!plain_integer(t)) return std::nullopt;
    std::int64_t v = 0;
    // from_chars reads the minus itself, so -9223372036854775808 converts while
    // 9223372036854775808 is out of range.
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace orvalis::json
