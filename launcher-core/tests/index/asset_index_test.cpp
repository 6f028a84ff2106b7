/*
 * Runs parse_asset_index on small JSON texts and checks both sides of its result: the objects a
 * good document yields, and the exact fault text of a refused one. Objects must come back in byte
 * order of their names with one entry per name, so one test builds the same content in a std::map
 * and compares the two. The refusal cases also pass through asset_index_error, which puts a fixed
 * prefix before the reader's text.
 */
#include "index/asset_index.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvalis::core {
namespace {

TEST(AssetIndex, ReadsObjectsInByteOrderOfNames) {
    // The names stand in the order a/b, a, B, so a reader that kept document order would fail. B
    // uses the array form of an object, a has an empty hash and size 0, which is accepted, and the
    // undeclared members around the objects are passed over.
    auto file = parse_asset_index(
        R"({"virtual":false,"objects":{"a/b":{"hash":"h1","size":1},"a":{"hash":"","size":0},"B":["h3",3]},"x":"y"})");
    ASSERT_TRUE(file) << file.error().text();
    std::vector<std::string> names;
    for (const auto& [name, object] : file->objects) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "a/b"}));
    EXPECT_EQ(file->objects.at("a"), (AssetObject{"", 0}));
    EXPECT_EQ(file->objects.at("B"), (AssetObject{"h3", 3}));
}

TEST(AssetIndex, RepeatedNameKeepsTheLastValue) {
    auto file = parse_asset_index(R"({"objects":{"a":{"hash":"1","size":1},"a":{"hash":"2","size":2}}})");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->objects.size(), 1u);
    EXPECT_EQ(file->objects.at("a"), (AssetObject{"2", 2}));
}

// Names in any order, some of them twice: the objects read in name order,
// one per name and the later of two counting, as a tree filled in the
// same order holds them.
TEST(AssetIndex, ObjectsInAnyOrderReadAsATreeFilledInTheirOrderHoldsThem) {
    // In the seventh row a/b appears at positions 0 and 3, so it ends as h3 with size 3. The names
    // then read A, a, a.b, a/b, because '.' is 0x2E and '/' is 0x2F. The last row puts bytes above
    // 0x7F after z, which holds only if bytes compare as unsigned.
    const std::vector<std::vector<std::string>> orders{
        {},
        {"a"},
        {"a", "b", "c"},
        {"c", "b", "a"},
        {"b", "a", "b"},
        {"a", "a", "a"},
        {"a/b", "a", "a.b", "a/b", "A"},
        {"\xd0\xb7\xd0\xb2\xd1\x83\xd0\xba", "z", "\u202eevil", "a"},
    };
    for (const auto& order : orders) {
        std::string text = R"({"objects":{)";
        std::map<std::string, AssetObject> tree;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i != 0) text += ',';
            // Doubled braces are literal ones to fmt, so position 0 of {"a"} gives
            // "a":{"hash":"h0","size":0}. Hash and size both carry the position, which shows which
            // of two repeats was kept.
            text += fmt::format(R"("{}":{{"hash":"h{}","size":{}}})", order[i], i, i);
        }
        text += "}}";
        auto file = parse_asset_index(text);
        ASSERT_TRUE(file) << text;
        std::vector<std::pair<std::string, AssetObject>> read(file->objects.begin(), file->objects.end());
        for (std::size_t i = 0; i < order.size(); ++i) {
            auto one =
                parse_asset_index(fmt::format(R"({{"objects":{{"{}":{{"hash":"h{}","size":{}}}}}}})", order[i], i, i));
            ASSERT_TRUE(one);
            const auto& [name, object] = *one->objects.begin();
            // insert_or_assign overwrites an earlier value, where insert would keep the first and
            // break the comparison.
            tree.insert_or_assign(name, object);
        }
        EXPECT_EQ(read, (std::vector<std::pair<std::string, AssetObject>>(tree.begin(), tree.end()))) << text;
        for (const auto& [name, object] : tree) EXPECT_EQ(file->objects.at(name), object) << name;
    }
}

TEST(AssetIndex, EmptyObjectsAndArrayForm) {
    EXPECT_TRUE(parse_asset_index(R"({"objects":{}})")->objects.empty());
    // The outer array stands for the whole file and its single element for the objects member;
    // ["h",1] is hash, then size.
    EXPECT_EQ(parse_asset_index(R"([{"a":["h",1]}])")->objects.size(), 1u);
}

TEST(AssetIndex, DeeplyNestedSkippedMemberReads) {
    std::string doc = R"({"skip":)" + std::string(1000, '[') + std::string(1000, ']') + R"(,"objects":{}})";
    EXPECT_TRUE(parse_asset_index(doc));
}

TEST(AssetIndex, RefusalsCarryTheReadersText) {
    // Columns count from 1. In the duplicate case the second name fills columns 15 to 23, and the
    // fault is placed on its closing quote.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{}", "missing field `objects` at line 1 column 2"},
        {R"({"objects":{},"objects":{}})", "duplicate field `objects` at line 1 column 23"},
        {R"({"objects":[]})", "invalid type: sequence, expected a map at line 1 column 11"},
        {R"({"objects":{"a":{"hash":"h","size":1.0}}})",
         "invalid type: floating point `1.0`, expected u64 at line 1 column 38"},
        {R"({"objects":{"a":{"hash":"h","size":-1}}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 37"},
        {R"({"objects":{"a":{"hash":"h","size":"1"}}})",
         "invalid type: string \"1\", expected u64 at line 1 column 38"},
        {R"({"objects":{"a":{"hash":1,"size":1}}})",
         "invalid type: integer `1`, expected a string at line 1 column 25"},
        {R"({"objects":{"a":{"size":1}}})", "missing field `hash` at line 1 column 26"},
        {R"({"objects":{"a":["h"]}})",
         "invalid length 1, expected struct AssetObject with 2 elements at line 1 column 21"},
        {"[]", "invalid length 0, expected struct AssetIndexFile with 1 element at line 1 column 2"},
        {"null", "invalid type: null, expected struct AssetIndexFile at line 1 column 4"},
        {R"({"objects":{}} {})", "trailing characters at line 1 column 16"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{\"objects\":{}}", "expected value at line 1 column 1"},
    };
    for (auto [doc, error] : cases) {
        auto file = parse_asset_index(doc);
        ASSERT_FALSE(file) << doc;
        EXPECT_EQ(file.error().text(), error) << doc;
        EXPECT_EQ(asset_index_error(file.error()), "asset index: " + std::string(error));
    }
    // Whitespace after the closing brace is no trailing content, unlike the second {} in the
    // table.
    EXPECT_TRUE(parse_asset_index("{\"objects\":{}}\n \t\r\n"));
}

}  // namespace
}  // namespace orvalis::core
