#include "index/asset_index.hpp"

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

TEST(AssetIndex, ReadsObjectsInByteOrderOfNames) {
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

TEST(AssetIndex, EmptyObjectsAndArrayForm) {
    EXPECT_TRUE(parse_asset_index(R"({"objects":{}})")->objects.empty());
    EXPECT_EQ(parse_asset_index(R"([{"a":["h",1]}])")->objects.size(), 1u);
}

TEST(AssetIndex, DeeplyNestedSkippedMemberReads) {
    std::string doc = R"({"skip":)" + std::string(1000, '[') + std::string(1000, ']') + R"(,"objects":{}})";
    EXPECT_TRUE(parse_asset_index(doc));
}

TEST(AssetIndex, RefusalsCarryTheReadersText) {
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
    EXPECT_TRUE(parse_asset_index("{\"objects\":{}}\n \t\r\n"));
}

}  // namespace
}  // namespace orvalis::core
