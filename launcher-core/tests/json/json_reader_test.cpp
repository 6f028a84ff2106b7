/*
 * Checks the two ways into JSON text: parse, which turns a whole document into a Value, and
 * Reader, from which a model pulls its members one by one. Small helpers flatten a result into
 * either "<ok>" or the error text, so that tables of inputs can compare wording, line and column
 * in one step. The Doc model stands for a real document: its field table gives an index, and the
 * callback in read_doc stores the matching value. Messages are compared byte for byte, so a change
 * in wording or in the moment a fault is raised breaks these tables.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

namespace orvalis::json {
namespace {

// Gives "<ok>" for a text that parses, so one table can hold accepted and refused texts and a
// wrong acceptance shows up as a plain string difference.
std::string parse_error(std::string_view text) {
    auto v = parse(text);
    return v ? std::string("<ok>") : v.error().text();
}

// A column is the number of bytes taken on the current line, the offending one included. At the
// end of input it is therefore the length of the line: 0 for an empty text, 3 for three spaces.
TEST(JsonSyntax, MessagesCarryLineAndColumn) {
    struct Case {
        std::string_view text, want;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"{\"a\":}", "expected value at line 1 column 6"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"\"a\\qb\"", "invalid escape at line 1 column 4"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"[1,\n  2,\n  ?]", "expected value at line 3 column 3"},
        {"{\"a\":1}\n\n", "<ok>"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.want) << c.text;
}

// Numbers stay as the text they were written in, so "1e3" is not turned into 1000 and a
// thirty-digit integer loses nothing. Five members go in and four come out, because the second "b"
// replaces the value 1.50 of the first.
TEST(JsonValue, KeepsNumberTokensAndTheLastOfRepeatedNames) {
    auto v = parse(R"({"b":1.50,"a":-0,"b":2,"c":1e3,"big":123456789012345678901234567890})");
    ASSERT_TRUE(v) << v.error().text();
    const Object& o = v->as_object();
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(o.begin()->first, "a");  // byte order of names
    EXPECT_EQ(o.find("a")->as_number().token, "-0");
    EXPECT_EQ(o.find("b")->as_number().token, "2");
    EXPECT_EQ(o.find("c")->as_number().token, "1e3");
    EXPECT_EQ(o.find("big")->as_number().token, "123456789012345678901234567890");
    // The surrogate pair d83d, de00 must join into the single code point U+1F600, which is four
    // bytes in UTF-8; encoding each half alone would give six bytes that are not valid UTF-8.
    EXPECT_EQ(parse(R"("\u00e9\ud83d\ude00")")->as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
}

// The limit is met at the opening bracket, before the rest is read: with 128 brackets the 128th is
// refused, so the column equals the depth.
TEST(JsonValue, NestingLimitIs127Levels) {
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok));
    std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
}

// A small model with every kind of member, read the way the launcher's
// documents are read.
struct Memory {
    // The order of these members matches kMemoryFields, on which the choice of target in
    // read_memory depends.
    std::uint32_t default_mb = 0, min_mb = 0, max_mb = 0;
};
struct Doc {
    std::uint32_t version = 0;
    std::string name;
    // Empty both when the member is absent and when it is null; the model does not tell the two
    // apart.
    std::optional<std::string> note;
    bool on = false;
    std::vector<std::string> tags;
    Memory memory;
    std::map<std::string, std::uint32_t> sizes;
    // A position in kModes, not the name itself: "once" is stored as 2. An absent mode leaves 0,
    // the same as "verify".
    std::size_t mode = 0;
};

// The position in this table is the index handed to the callback and also the place of the value
// in the array form. Moving an entry changes both, so read_memory must change with it.
constexpr Field kMemoryFields[] = {{"defaultMb"}, {"minMb"}, {"maxMb"}};
// The name here is the one that error messages carry: a short array is reported as "struct
// MemoryConfig", whatever the C++ type is called.
constexpr RecordSpec kMemory{"MemoryConfig", kMemoryFields};
// The second value false lets a field be left out. Required fields are looked for in this order,
// so {} complains of version first, and a document with version and name alone complains of
// memory, passing over note, on and tags.
constexpr Field kDocFields[] = {{"version"},     {"name"},   {"note", false},  {"on", false},
                                {"tags", false}, {"memory"}, {"sizes", false}, {"mode", false}};
constexpr RecordSpec kDoc{"Doc", kDocFields};
constexpr std::array<std::string_view, 4> kModes{"verify", "sync", "once", "ignore"};

// Serves the object form and the array form alike, since record gives the same index for either.
// Index 2 falls through to max_mb, so a fourth entry in the field table would silently overwrite
// that member unless this choice grows too.
Status read_memory(Reader& r, Memory& m) {
    return r.record(kMemory, [&](std::size_t f) -> Status {
        std::uint32_t* dst = f == 0 ? &m.default_mb : f == 1 ? &m.min_mb : &m.max_mb;
        return into(r.u32(), *dst);
    });
}

// Reads one whole document or returns the first fault. The callback's status ends the record
// early, which is why a fault in an early member wins over one further on.
Result<Doc> read_doc(std::string_view text) {
    Reader r(text);
    Doc d;
    auto st = r.record(kDoc, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return into(r.u32(), d.version);
            case 1: return into(r.string(), d.name);
            // The inner reader is called for a value other than null; null leaves the note empty
            // and is not a type error, unlike null for "on".
            case 2: return into(r.optional([&] { return r.string(); }), d.note);
            case 3: return into(r.boolean(), d.on);
            case 4:
                // The appending function takes a plain string, so it can run for an element that
                // was read, and a failed element adds nothing.
                return r.seq([&] { return then(r.string(), [&](std::string v) { d.tags.push_back(std::move(v)); }); });
            case 5: return read_memory(r, d.memory);
            // A repeated name finds the slot it already has, so the last number stays. The slot is
            // made even if the number then fails, which does no harm because read_doc returns the
            // error and drops the Doc.
            case 6: return r.map([&](std::string k) { return into(r.u32(), d.sizes[std::move(k)]); });
            default: return into(r.variant(kModes), d.mode);
        }
    });
    // The record's fault has to be returned before end is asked: after a failure the reader stands
    // in the middle of the text, and a complaint about trailing characters would hide the real
    // cause.
    if (!st) return std::unexpected(st.error());
    if (auto e = r.end(); !e) return std::unexpected(e.error());
    return d;
}

std::string doc_error(std::string_view text) {
    auto d = read_doc(text);
    return d ? std::string("<ok>") : d.error().text();
}

TEST(JsonRecord, ReadsObjectAndArrayForms) {
    // Fields come out of table order here, and two unknown names, one spelled with an escape, are
    // passed over with their values. Memory arrives as an array, so its third value lands in
    // max_mb.
    auto d = read_doc(R"({"name":"n","x":{"deep":[[[]]]},"version":3,"memory":[1,2,3],"note":null,
                          "sizes":{"b":2,"a":1,"b":5},"mode":{"once":null},"form\u0061t":1})");
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->version, 3u);
    EXPECT_EQ(d->name, "n");
    EXPECT_FALSE(d->note);
    EXPECT_EQ(d->memory.max_mb, 3u);
    EXPECT_EQ(d->sizes.at("b"), 5u);
    EXPECT_EQ(d->mode, 2u);

    // Six of the eight values are enough, because sizes and mode, the two left off, are optional.
    // Memory is given as an object inside the array, so the forms may be mixed.
    auto a = read_doc(R"([7,"x",null,true,["t"],{"defaultMb":1,"minMb":2,"maxMb":3}])");
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->version, 7u);
    EXPECT_TRUE(a->on);
    EXPECT_EQ(a->tags, std::vector<std::string>{"t"});
    EXPECT_EQ(a->memory.min_mb, 2u);
}

TEST(JsonRecord, FaultsAreTheFirstInDocumentOrder) {
    struct Case {
        std::string_view text, want;
    };
    // Type faults on scalars are placed at the last byte of the value: in {"version":1.5} the
    // number ends at byte 14. A sequence is refused before its bracket is taken, hence column 11
    // for a bracket at byte 12. A missing field is noticed at the closing brace, a duplicate at
    // the end of its second name.
    const Case cases[] = {
        {"{}", "missing field `version` at line 1 column 2"},
        {R"({"version":1,"name":"n"})", "missing field `memory` at line 1 column 24"},
        {R"({"version":1,"version":2})", "duplicate field `version` at line 1 column 22"},
        {R"({"version":null,"version":null})", "invalid type: null, expected u32 at line 1 column 15"},
        {R"({"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
        {R"({"version":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
        {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
        {R"({"version":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 14"},
        {R"({"version":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 13"},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"version":[1]})", "invalid type: sequence, expected u32 at line 1 column 11"},
        {R"({"version":1,"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 24"},
        {R"({"version":1,"tags":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 23"},
        {R"({"version":1,"memory":{"minMb":1}})", "missing field `defaultMb` at line 1 column 33"},
        {R"({"version":1,"on":null})", "invalid type: null, expected a boolean at line 1 column 22"},
        {R"({"version":1,"mode":"Sync"})",
         "unknown variant `Sync`, expected one of `verify`, `sync`, `once`, `ignore` at line 1 column 26"},
        {R"({"version":1,"mode":"x","name":"n"})",
         "unknown variant `x`, expected one of `verify`, `sync`, `once`, `ignore` at line 1 column 23"},
        {R"({"version":1,"mode":{"once":1}})", "invalid type: integer `1`, expected unit at line 1 column 29"},
        // any value but a name or a one-member object is the wrong type for an enumeration
        {R"({"version":1,"mode":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 21"},
        {R"({"version":1,"mode":null})", "invalid type: null, expected variant identifier at line 1 column 24"},
        {R"({"version":1,"mode":false})",
         "invalid type: boolean `false`, expected variant identifier at line 1 column 25"},
        {R"({"version":1,"mode":-1.5})",
         "invalid type: floating point `-1.5`, expected variant identifier at line 1 column 24"},
        {R"({"version":1,"mode":["once"]})", "invalid type: sequence, expected variant identifier at line 1 column 20"},
        {R"({"version":1,"mode":?})", "expected value at line 1 column 21"},
        // a late syntax error does not hide an earlier type error
        {R"({"version":"x", "name": })", "invalid type: string \"x\", expected u32 at line 1 column 14"},
        {R"(null)", "invalid type: null, expected struct Doc at line 1 column 4"},
        {R"([1])", "invalid length 1, expected struct Doc with 8 elements at line 1 column 3"},
        {R"([1,"n",null,false,[],[1,2]])",
         "invalid length 2, expected struct MemoryConfig with 3 elements at line 1 column 26"},
        // the length is the number of values given, also when defaulted ones stand before the missing one
        {R"([1,"n",null])", "invalid length 3, expected struct Doc with 8 elements at line 1 column 12"},
        {R"([1,"n"])", "invalid length 2, expected struct Doc with 8 elements at line 1 column 7"},
        {R"([1,"n",null,false,[],[1,2,3],{},"sync",9])", "trailing characters at line 1 column 40"},
        {R"({"version":1,"name":"n","memory":[1,2,3]} {})", "trailing characters at line 1 column 43"},
        {R"({"version":1,"name":"n","memory":[1,2,3],"sizes":{"a":1,"a":-1}})",
         "invalid value: integer `-1`, expected u32 at line 1 column 62"},
    };
    for (const auto& c : cases) EXPECT_EQ(doc_error(c.text), c.want) << c.text;
}

// A skipped value is not held to the depth limit that parse has, and 1000 levels pass. It is still
// checked as JSON: the stray brace at byte 47 is an error though nobody wants the value.
TEST(JsonRecord, SkippedValuesMayNestToAnyDepthButModelValuesMayNot) {
    std::string deep = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_EQ(doc_error(R"({"version":1,"name":"n","memory":[1,2,3],"x":)" + deep + "}"), "<ok>");
    EXPECT_EQ(doc_error(R"({"version":1,"name":"n","memory":[1,2,3],"x":[}]})"), "expected value at line 1 column 47");
}

TEST(JsonIntegers, BoundsOfEachWidth) {
    auto u16 = [](std::string_view t) {
        Reader r(t);
        auto v = r.u16();
        return v ? std::to_string(*v) : v.error().text();
    };
    auto u64 = [](std::string_view t) {
        Reader r(t);
        auto v = r.u64();
        return v ? std::to_string(*v) : v.error().text();
    };
    EXPECT_EQ(u16("65535"), "65535");
    EXPECT_EQ(u16("65536"), "invalid value: integer `65536`, expected u16 at line 1 column 5");
    EXPECT_EQ(u64("18446744073709551615"), "18446744073709551615");
    // One above the largest u64 no longer fits an integer and is taken as floating point, so the
    // fault is a wrong type, not a wrong value as for 65536 in a u16. The digits shown are the
    // rounded double.
    EXPECT_EQ(u64("18446744073709551616"),
              "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20");
    EXPECT_EQ(u64("1e400"), "number out of range at line 1 column 5");
    Reader r("-9223372036854775808");
    // The lowest i64 has a magnitude one larger than the highest, so negating a value first read
    // as positive i64 would overflow here.
    EXPECT_EQ(*r.i64(), INT64_MIN);
}

// The string "1" ends at byte 28, yet the expected column is 29, the closing brace of the captured
// object. A reader made from a capture knows where the capture ended, not where each byte of it
// stood.
TEST(JsonCapture, FaultsInACapturedValueArePlacedAtItsEnd) {
    Reader r(R"({"a": {"type": "x", "n": "1"}, "b": 2})");
    auto st = r.map([&](const std::string& key) -> Status {
        // The callback has to consume the value of each name, wanted or not, or the reader would
        // stand at a value where it expects a comma or brace.
        if (key != "a") return r.skip();
        auto cap = r.capture();
        if (!cap) return std::unexpected(cap.error());
        Reader again(*cap);
        return again.map([&](const std::string& k) -> Status {
            // The empty function drops the number and leaves just the status, which is what map
            // wants back.
            if (k == "n") return then(again.u32(), [](std::uint32_t) {});
            return again.skip();
        });
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "invalid type: string \"1\", expected u32 at line 1 column 29");
}

// Code that looks at a parsed Value must word its faults as Reader does, including the odd cases:
// -0 counts as floating point, strings are quoted and escaped again, and an object is called
// "map".
TEST(JsonUnexpected, DescribesValuesAsTheReaderDoes) {
    EXPECT_EQ(unexpected_of(*parse("-1")), "integer `-1`");
    EXPECT_EQ(unexpected_of(*parse("4096.5")), "floating point `4096.5`");
    EXPECT_EQ(unexpected_of(*parse("-0")), "floating point `-0.0`");
    EXPECT_EQ(unexpected_of(*parse("\"a\\\"b\"")), "string \"a\\\"b\"");
    EXPECT_EQ(unexpected_of(*parse("{}")), "map");
    EXPECT_EQ(unexpected_of(*parse("null")), "null");
}

}  // namespace
}  // namespace orvalis::json
