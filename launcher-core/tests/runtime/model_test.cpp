#include "runtime/model.hpp"

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

constexpr std::string_view kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(RuntimesIndexReader, ReadsTheCatalogueAndSkipsUnknownKeys) {
    const std::string doc = std::string(R"({"formatVersion":4294967295,"new":{"x":[1,{"y":null}]},"runtimes":{
        "jre-21":{"major":21,"vendor":"x","platforms":{
            "windows-x64":{"archive":"runtimes/jre-21/win.zip","sha256":"AB","size":18446744073709551615,"manifest":"m.json","manifestSha256":")") +
                            std::string(kHex) + R"(","extra":1},
            "linux-x64":["a.tar.gz","cd",7,"m2.json","ef"]}},
        "jre-8":{"major":8,"platforms":{}}},"signature":null})";
    auto index = parse_runtimes_index(doc);
    ASSERT_TRUE(index) << index.error().text();
    EXPECT_EQ(index->format_version, 4294967295u);
    EXPECT_FALSE(index->signature);
    ASSERT_EQ(index->runtimes.size(), 2u);
    const auto& jre = index->runtimes.at("jre-21");
    EXPECT_EQ(jre.major, 21u);
    EXPECT_EQ(jre.platforms.at("windows-x64"),
              (RuntimePlatform{"runtimes/jre-21/win.zip", "AB", 18446744073709551615ull, "m.json", std::string(kHex)}));
    EXPECT_EQ(jre.platforms.at("linux-x64"), (RuntimePlatform{"a.tar.gz", "cd", 7, "m2.json", "ef"}));
    EXPECT_TRUE(index->runtimes.at("jre-8").platforms.empty());
}

TEST(RuntimesIndexReader, RepeatedMapKeysKeepTheLastValue) {
    auto index = parse_runtimes_index(
        R"({"formatVersion":1,"signature":"s","runtimes":{"a":{"major":1,"platforms":{}},"a":{"major":2,"platforms":{
        "k":["x","y",1,"m","h"],"k":["x2","y2",2,"m2","h2"]}}}})");
    ASSERT_TRUE(index) << index.error().text();
    EXPECT_EQ(index->signature, "s");
    ASSERT_EQ(index->runtimes.size(), 1u);
    EXPECT_EQ(index->runtimes.at("a").major, 2u);
    EXPECT_EQ(index->runtimes.at("a").platforms.at("k").archive, "x2");
}

TEST(RuntimesIndexReader, RefusalsNameTheFirstFaultInDocumentOrder) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"signature":"s"})", "missing field `formatVersion` at line 1 column 17"},
        {R"({"formatVersion":1})", "missing field `runtimes` at line 1 column 19"},
        {R"({"formatVersion":1,"formatVersion":1,"runtimes":{}})",
         "duplicate field `formatVersion` at line 1 column 34"},
        {R"({"formatVersion":-1,"runtimes":{}})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {R"({"formatVersion":1,"runtimes":[]})", "invalid type: sequence, expected a map at line 1 column 30"},
        {R"({"formatVersion":1,"runtimes":{},"signature":5})",
         "invalid type: integer `5`, expected a string at line 1 column 46"},
        {R"({"formatVersion":1,"runtimes":{"a":{"major":1}}})", "missing field `platforms` at line 1 column 46"},
        {R"({"formatVersion":1,"runtimes":{"a":{"major":1,"platforms":{"k":{"archive":"x"}}}}})",
         "missing field `sha256` at line 1 column 78"},
        {R"({"formatVersion":1,"runtimes":{"a":{"major":1,"platforms":{"k":["x","y",1.5,"m","h"]}}}})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 75"},
        {R"({"formatVersion":1,"runtimes":{}} x)", "trailing characters at line 1 column 35"},
        {"[]", "invalid length 0, expected struct RuntimesIndex with 3 elements at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (auto [doc, error] : cases) {
        auto index = parse_runtimes_index(doc);
        ASSERT_FALSE(index) << doc;
        EXPECT_EQ(index.error().text(), error) << doc;
    }
}

TEST(RuntimeManifestReader, ReadsFilesInOrderWithExecutableDefaultingToFalse) {
    auto m = parse_runtime_manifest(
        R"({"files":[{"path":"bin/java","sha256":"AA","size":3,"executable":true},["lib/x","bb",0],{"size":1,"path":"z","sha256":"c","mode":7}]})");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->files,
              (std::vector<RuntimeFile>{{"bin/java", "AA", 3, true}, {"lib/x", "bb", 0, false}, {"z", "c", 1, false}}));
    EXPECT_TRUE(parse_runtime_manifest(R"({"files":[]})")->files.empty());
}

TEST(RuntimeManifestReader, Refusals) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{}", "missing field `files` at line 1 column 2"},
        {R"({"files":[{"path":"a","sha256":"b","size":1,"executable":null}]})",
         "invalid type: null, expected a boolean at line 1 column 61"},
        {R"({"files":[{"path":"a","path":"a","sha256":"b","size":1}]})", "duplicate field `path` at line 1 column 28"},
        {R"({"files":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
    };
    for (auto [doc, error] : cases) {
        auto m = parse_runtime_manifest(doc);
        ASSERT_FALSE(m) << doc;
        EXPECT_EQ(m.error().text(), error) << doc;
    }
}

}  // namespace
}  // namespace orvalis::core
