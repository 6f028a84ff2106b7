#pragma once

// A generic JSON value. Numbers keep their exact token text; an object keeps
// one value per name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvalis::json {

class Value;

// A JSON number as its token text ("1.50" stays "1.50", "-0" stays "-0").
struct Number {
    std::string token;
    friend bool operator==(const Number&, const Number&) = default;
};

using Array = std::vector<Value>;

// Members of an object. `set` keeps the members in byte order of their names
// and replaces a repeated name (the map form: parsed documents, command
// replies); `push_back` appends in the caller's order (records written in
// declaration order). The writers emit members in stored order, except the
// canonical writer, which always sorts.
class Object {
public:
    using Member = std::pair<std::string, Value>;

    Object() = default;
    Object(std::initializer_list<Member> members);  // set() each, in order

    // Members in any order, a repeated name keeping its last value: the
    // result is in byte order (what a parsed document holds).
    static Object from_unsorted(std::vector<Member> members);

    void set(std::string key, Value value);
    void push_back(std::string key, Value value);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool erase(std::string_view key);

    using const_iterator = std::vector<Member>::const_iterator;
    using iterator = std::vector<Member>::iterator;
    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;
    iterator begin();
    iterator end();

    friend bool operator==(const Object&, const Object&);

private:
    std::vector<Member> members_;
};

class Value {
public:
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

    Value() = default;                                 // null
    Value(std::nullptr_t) {}                           // NOLINT
    Value(bool b) : v_(b) {}                           // NOLINT
    Value(const char* s) : v_(std::string(s)) {}       // NOLINT
    Value(std::string s) : v_(std::move(s)) {}         // NOLINT
    Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
    Value(Number n) : v_(std::move(n)) {}              // NOLINT
    Value(Array a) : v_(std::move(a)) {}               // NOLINT
    Value(Object o) : v_(std::move(o)) {}              // NOLINT
    // Integers become number tokens in decimal.
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Value(I i) : v_(Number{std::to_string(i)}) {}  // NOLINT

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::kNull; }
    bool is_bool() const { return kind() == Kind::kBool; }
    bool is_number() const { return kind() == Kind::kNumber; }
    bool is_string() const { return kind() == Kind::kString; }
    bool is_array() const { return kind() == Kind::kArray; }
    bool is_object() const { return kind() == Kind::kObject; }

    // Accessors; calling one for the wrong kind is a programming error (asserts).
    bool as_bool() const { return std::get<bool>(v_); }
    const Number& as_number() const { return std::get<Number>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Lenient lookups: none when the kind does not match.
    const Value* get(std::string_view key) const;  // object member
    std::optional<std::string_view> string_at(std::string_view key) const;
    // The number as an integer when its token is a plain integer in range.
    std::optional<std::uint64_t> to_u64() const;
    std::optional<std::int64_t> to_i64() const;

    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }

}  // namespace orvalis::json
