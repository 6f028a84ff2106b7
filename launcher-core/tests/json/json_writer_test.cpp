/*
 * Checks that JSON written in the compact, pretty and canonical layouts has exact bytes, and that
 * the streaming and tree-building writers agree with them. One sample is sent through the same
 * chain of calls to a StreamWriter, which yields text, and to a TreeWriter, which yields a Value.
 * Both are compared with a tree built by hand, so a difference in escaping, order or spacing shows
 * up as unequal strings.
 */
#include "json/reader.hpp"
#include "json/stream_writer.hpp"
#include "json/tree_writer.hpp"
#include "json/writer.hpp"

#include <gtest/gtest.h>

namespace orvalis::json {
namespace {

TEST(JsonWriter, CompactEscapesStandardlyAndKeepsUtf8Raw) {
    Value v = Map{{"b", Array{1, true, nullptr}}, {"a", "q\"\\\b\f\n\r\t\x01/é\x7f"}};
    EXPECT_EQ(write_compact(v), "{\"a\":\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001/é\x7f\",\"b\":[1,true,null]}");
}

// Empty containers stay on one line, and the record keeps z, a, m as appended.
TEST(JsonWriter, PrettyHasTwoSpaceIndentAndNoFinalNewline) {
    Record o;
    o.push_back("z", Map{});
    o.push_back("a", Array{});
    o.push_back("m", Map{{"k", Array{"x", 2}}});
    EXPECT_EQ(write_pretty(o),
              "{\n  \"z\": {},\n  \"a\": [],\n  \"m\": {\n    \"k\": [\n      \"x\",\n      2\n    ]\n  }\n}");
}

TEST(JsonWriter, CanonicalSortsByBytesDropsOnlyTopLevelSignatureAndRefusesNonIntegers) {
    auto v = parse(R"({"é":1,"aa":2,"a":3,"Z":{"signature":"in"},"signature":"top","t":"\t/\u007f"})");
    ASSERT_TRUE(v);
    auto c = write_canonical(*v, "signature");
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, "{\"Z\":{\"signature\":\"in\"},\"a\":3,\"aa\":2,\"t\":\"\\u0009/\x7f\",\"é\":1}");
    for (const char* bad : {"1.0", "1e3", "-0", "01"}) {
        Record o;
        // The number is placed directly because parse would refuse "01" before the writer saw it.
        o.push_back("n", Value(Number{bad}));
        auto r = write_canonical(o);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().token, bad);
    }
}

TEST(JsonWriter, ParsedDocumentsWriteBackCompactly) {
    // These texts have no spaces and their names are already sorted; otherwise the parsed map
    // would write them back in another form.
    for (const char* text : {"[1,2]", "{\"a\":[],\"b\":{\"c\":-12.5e+3}}", "\"\\u0000\""}) {
        auto v = parse(text);
        ASSERT_TRUE(v);
        EXPECT_EQ(write_compact(*v), text);
    }
}

}  // namespace
}  // namespace orvalis::json

namespace orvalis::json {
namespace {

// The same document written token by token and from a Value tree.
template <class W>
void stream_sample(W& w) {
    // A template, so that both writers go through identical calls. A key must be followed by
    // exactly one value or container, and each begin needs its end. The number is the largest u64,
    // which a signed integer or a double could not hold.
    w.begin_object()
        .member("s", "q\"\\\n\x01/é\x7f")
        .member("n", std::uint64_t{18446744073709551615u})
        .member("t", true)
        .key("z")
        .null()
        .key("empty")
        .begin_object()
        .end_object()
        .key("none")
        .begin_array()
        .end_array()
        .key("list")
        .begin_array()
        .begin_object()
        .member("k", std::uint64_t{0})
        .end_object()
        .begin_array()
        .string("x")
        .end_array()
        .boolean(false)
        .end_array()
        .end_object();
}

// Built as a record because a map would sort the names and put "empty" first, while the stream
// writes them in call order.
Value tree_sample() {
    Record o;
    o.push_back("s", "q\"\\\n\x01/é\x7f");
    o.push_back("n", std::uint64_t{18446744073709551615u});
    o.push_back("t", true);
    o.push_back("z", nullptr);
    o.push_back("empty", Map{});
    o.push_back("none", Array{});
    o.push_back("list", Array{Map{{"k", 0}}, Array{"x"}, false});
    return o;
}

TEST(StreamWriter, WritesTheBytesOfTheTreeWritersInBothLayouts) {
    StreamWriter pretty(StreamWriter::Layout::kPretty);
    stream_sample(pretty);
    EXPECT_EQ(std::move(pretty).take(), write_pretty(tree_sample()));
    StreamWriter compact(StreamWriter::Layout::kCompact);
    stream_sample(compact);
    EXPECT_EQ(std::move(compact).take(), write_compact(tree_sample()));
}

TEST(TreeWriter, BuildsTheValueWhoseWritingGivesTheStreamWritersBytes) {
    TreeWriter tree;
    stream_sample(tree);
    const Value built = std::move(tree).take();
    // Equality takes member order into account, so this also proves that the tree writer keeps the
    // order of the calls.
    EXPECT_EQ(built, tree_sample());
    StreamWriter compact(StreamWriter::Layout::kCompact);
    stream_sample(compact);
    EXPECT_EQ(write_compact(built), std::move(compact).take());
    StreamWriter pretty(StreamWriter::Layout::kPretty);
    stream_sample(pretty);
    EXPECT_EQ(write_pretty(built), std::move(pretty).take());
    TreeWriter scalar;
    // The token goes through as written: the final zero would be lost if it passed through a
    // double.
    scalar.number_token("-1.50");
    EXPECT_EQ(write_compact(std::move(scalar).take()), "-1.50");
}

// With nothing around it, a container or scalar gets no line break or indent, even in the pretty
// layout.
TEST(StreamWriter, TopLevelScalarsAndEmptyContainersStandAlone) {
    StreamWriter array(StreamWriter::Layout::kPretty);
    array.begin_array().end_array();
    EXPECT_EQ(std::move(array).take(), "[]");
    StreamWriter text(StreamWriter::Layout::kPretty);
    text.string("a");
    EXPECT_EQ(std::move(text).take(), "\"a\"");
}

}  // namespace
}  // namespace orvalis::json
