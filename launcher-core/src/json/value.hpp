#pragma once

// A generic JSON value. Numbers keep their exact token text; an object keeps
// one value per name.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// The members of an object, one value per name. There are two kinds, which
// differ in how members are added: a Map keeps its names in byte order and
// `set` replaces a repeated name (parsed documents, command replies, payloads
// the format treats as maps); a Record keeps its names in the order they were
// pushed and a repeated name replaces the earlier value where it stands
// (records written in declaration order). Neither can hold a name twice. This
// base is what both have in common: lookups, removal and the members in
// stored order. The writers emit members in stored order, except the
// canonical writer, which always sorts.
class Object {
public:
    using Member = std::pair<std::string, Value>;

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool erase(std::string_view key);

    using const_iterator = std::vector<Member>::const_iterator;
    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const;
    const_iterator end() const;

    // The same members in the same order, whichever kind either is.
    friend bool operator==(const Object&, const Object&);

protected:
    Object() = default;
    std::vector<Member> members_;
};

// An object whose members are kept in byte order of their names.
class Map final : public Object {
public:
    Map() = default;
    Map(std::initializer_list<Member> members);  // set() each, in order

    // Members in any order, a repeated name keeping its last value: the
    // result is in byte order (what a parsed document holds).
    static Map from_unsorted(std::vector<Member> members);

    // Adds the member in its place, or replaces the value of the name.
    void set(std::string key, Value value);
};

// An object whose members are kept in the order they were pushed.
class Record final : public Object {
public:
    Record() = default;
    Record(std::initializer_list<Member> members);  // push_back() each, in order

    // Appends the member; a name already held keeps its place and takes the new value.
    void push_back(std::string key, Value value);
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
    Value(Map o) : v_(std::move(o)) {}                 // NOLINT
    Value(Record o) : v_(std::move(o)) {}              // NOLINT
    // Integers become number tokens in decimal.
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Value(I i) : v_(Number{std::to_string(i)}) {}  // NOLINT

    // A Map and a Record are both objects.
    Kind kind() const { return static_cast<Kind>(v_.index() < kMapIndex ? v_.index() : kMapIndex); }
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
    const Object& as_object() const;
    Object& as_object();
    // The object as the kind it was built as: a parsed document's is a Map.
    const Map& as_map() const { return std::get<Map>(v_); }
    Map& as_map() { return std::get<Map>(v_); }
    const Record& as_record() const { return std::get<Record>(v_); }
    Record& as_record() { return std::get<Record>(v_); }

    // Lenient lookups: none when the kind does not match.
    const Value* get(std::string_view key) const;  // object member
    std::optional<std::string_view> string_at(std::string_view key) const;
    // The number as an integer when its token is a plain integer in range.
    std::optional<std::uint64_t> to_u64() const;
    std::optional<std::int64_t> to_i64() const;

    // Objects compare by their members in stored order, whichever kind they are.
    friend bool operator==(const Value& a, const Value& b);

private:
    static constexpr std::size_t kMapIndex = 5;
    std::variant<std::nullptr_t, bool, Number, std::string, Array, Map, Record> v_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }

}  // namespace orvalis::json
