#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace orvalis::json {
namespace {

// Each kind of object adds members one way only, and the common base cannot
// be made on its own: a map cannot be appended to out of order, nor a record
// set into.
template <class O>
concept Settable = requires(O o) {
    o.set(std::string(), Value());
};
template <class O>
concept Pushable = requires(O o) {
    o.push_back(std::string(), Value());
};
static_assert(Settable<Map> && !Pushable<Map>);
static_assert(Pushable<Record> && !Settable<Record>);
static_assert(!std::is_default_constructible_v<Object>);

TEST(JsonObject, ARepeatedNameIsWrittenOnceInEitherKind) {
    // Two appends and then a set of one of their names once wrote the name twice.
    Record record;
    record.push_back("b", 1);
    record.push_back("a", 2);
    record.push_back("a", 3);
    EXPECT_EQ(write_compact(record), R"({"b":1,"a":3})");
    Map map;
    map.set("b", 1);
    map.set("a", 2);
    map.set("a", 3);
    EXPECT_EQ(write_compact(map), R"({"a":3,"b":1})");
    EXPECT_EQ(write_compact(Record{{"b", 1}, {"a", 2}, {"b", 4}}), R"({"b":4,"a":2})");
    EXPECT_EQ(write_compact(Map{{"b", 1}, {"a", 2}, {"b", 4}}), R"({"a":2,"b":4})");
    EXPECT_EQ(write_compact(Map::from_unsorted({{"b", 1}, {"a", 2}, {"b", 4}})), R"({"a":2,"b":4})");
}

TEST(JsonObject, BothKindsAreObjectsToReadersAndCompareByStoredOrder) {
    const Value record = Record{{"b", 1}, {"a", "x"}};
    const Value map = Map{{"b", 1}, {"a", "x"}};
    for (const Value* v : {&record, &map}) {
        EXPECT_TRUE(v->is_object());
        EXPECT_EQ(v->as_object().size(), 2u);
        EXPECT_EQ(v->string_at("a"), "x");
        EXPECT_EQ(v->get("b")->to_u64(), 1u);
        EXPECT_EQ(v->get("c"), nullptr);
    }
    // The same members in another order are another value, as the writers show.
    EXPECT_NE(record, map);
    EXPECT_EQ(map, parse(R"({"b":1,"a":"x"})").value());
    EXPECT_EQ(Value(Record{{"a", "x"}, {"b", 1}}), map);
    // A parsed document is a map: a member set into it takes its place.
    Value doc = parse(R"({"z":1,"b":2})").value();
    doc.as_map().set("c", 3);
    EXPECT_EQ(write_compact(doc), R"({"b":2,"c":3,"z":1})");
    EXPECT_TRUE(doc.as_object().erase("c"));
    EXPECT_EQ(write_compact(doc), R"({"b":2,"z":1})");
}

}  // namespace
}  // namespace orvalis::json
