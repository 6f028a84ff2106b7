#include "index/reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::core {
namespace {

std::string document_listing(const std::vector<std::string>& entries) {
    std::string files;
    for (const auto& e : entries) files += (files.empty() ? "" : ",") + e;
    return R"({"formatVersion":1,"clientId":"c","generatedAt":"g","profile":{"name":"n","access":{"visible":true},)"
           R"("runtime":"r","jvm":{"memory":{"defaultMb":1,"minMb":1,"maxMb":2}}},"files":[)" +
           files + "]}";
}

// The same entry with a member the reader passes over first: a form only
// the general reader takes.
std::string general_form(const std::string& entry) {
    return entry.starts_with("{") ? R"({"other":[0],)" + entry.substr(1) : entry;
}

// A fault's text without its place (the general form stands further on).
std::string without_place(const std::string& text) { return text.substr(0, text.find(" at line ")); }

const std::string kDigest(64, 'a');
// U+202E, the right-to-left override, turns the text after it around on screen.
const std::string kBidiPath =
    "mods/\xE2\x80\xAE"
    "raj.txt";

struct EntryRow {
    const char* name;
    std::vector<std::string> entries;
    std::optional<std::vector<FileEntry>> want;  // none: the document is refused
};

// Every listed file reads alike in the written form and in any other, and
// every fault is the one the general reader gives.
TEST(IndexFileEntryForms, TheWrittenFormReadsAsEveryOther) {
    const std::string d = kDigest;
    const std::string longest(4096, 'p');
    const std::vector<EntryRow> rows = {
        {"plain", {R"({"path":"a.txt","sha256":")" + d + R"(","size":5})"}, {{{"a.txt", d, 5, std::nullopt}}}},
        {"with a feature", {R"({"path":"a","sha256":")" + d + R"(","size":0,"feature":"hd"})"}, {{{"a", d, 0, "hd"}}}},
        {"laid out",
         {"{\n  \"path\": \"a\",\n  \"sha256\": \"s\",\n\t\"size\" : 7 ,\r\n  \"feature\": \"f\"\n}"},
         {{{"a", "s", 7, "f"}}}},
        {"laid out with an escape",
         {"{\n  \"path\": \"a\\nb\",\n  \"sha256\": \"s\",\n  \"size\": 1\n}"},
         {{{"a\nb", "s", 1, std::nullopt}}}},
        {"a null feature", {R"({"path":"a","sha256":"s","size":1,"feature":null})"}, {{{"a", "s", 1, std::nullopt}}}},
        {"UTF-8 and bidi paths",
         {R"({"path":")" + kBidiPath + R"(","sha256":"s","size":1})", R"({"path":"мир/файл","sha256":"s","size":2})"},
         {{{kBidiPath, "s", 1, std::nullopt}, {"мир/файл", "s", 2, std::nullopt}}}},
        {"a long path",
         {R"({"path":")" + longest + R"(","sha256":"s","size":1})"},
         {{{longest, "s", 1, std::nullopt}}}},
        {"an upper-case digest, taken as written",
         {R"({"path":"a","sha256":"ABCDEF","size":1})"},
         {{{"a", "ABCDEF", 1, std::nullopt}}}},
        {"two entries naming one path, both kept in order",
         {R"({"path":"a","sha256":"x","size":1})", R"({"path":"./a","sha256":"y","size":2})"},
         {{{"a", "x", 1, std::nullopt}, {"./a", "y", 2, std::nullopt}}}},
        {"escapes resolved", {R"({"path":"a\u0041\/b","sha256":"s","size":1})"}, {{{"aA/b", "s", 1, std::nullopt}}}},
        {"another member order", {R"({"size":3,"sha256":"s","path":"a"})"}, {{{"a", "s", 3, std::nullopt}}}},
        {"the largest size",
         {R"({"path":"a","sha256":"s","size":18446744073709551615})"},
         {{{"a", "s", 18446744073709551615ull, std::nullopt}}}},
        {"a size past 64 bits", {R"({"path":"a","sha256":"s","size":18446744073709551616})"}, std::nullopt},
        {"a size with a leading zero", {R"({"path":"a","sha256":"s","size":01})"}, std::nullopt},
        {"a fractional size", {R"({"path":"a","sha256":"s","size":1.5})"}, std::nullopt},
        {"a negative size", {R"({"path":"a","sha256":"s","size":-1})"}, std::nullopt},
        {"a path that is not UTF-8", {"{\"path\":\"a\xff\",\"sha256\":\"s\",\"size\":1}"}, std::nullopt},
        {"a control character in the path", {"{\"path\":\"a\tb\",\"sha256\":\"s\",\"size\":1}"}, std::nullopt},
        {"no size", {R"({"path":"a","sha256":"s"})"}, std::nullopt},
        {"a member twice", {R"({"path":"a","sha256":"s","size":1,"size":1})"}, std::nullopt},
        {"an unterminated path", {R"({"path":"a)"}, std::nullopt},
        {"a feature of the wrong type", {R"({"path":"a","sha256":"s","size":1,"feature":1})"}, std::nullopt},
    };
    for (const auto& row : rows) {
        std::vector<std::string> general;
        for (const auto& e : row.entries) general.push_back(general_form(e));
        const auto written = read_client_index(document_listing(row.entries));
        const auto other = read_client_index(document_listing(general));
        if (row.want) {
            ASSERT_TRUE(written) << row.name << ": " << written.error().text();
            ASSERT_TRUE(other) << row.name << ": " << other.error().text();
            EXPECT_EQ(written->files, *row.want) << row.name;
            EXPECT_EQ(other->files, *row.want) << row.name;
        } else {
            ASSERT_FALSE(written) << row.name;
            ASSERT_FALSE(other) << row.name;
            EXPECT_EQ(without_place(written.error().text()), without_place(other.error().text())) << row.name;
        }
    }
}

// Whether `text` lies inside `[begin, begin + size)`.
bool inside(std::string_view text, const char* begin, std::size_t size) {
    const std::less<const char*> before;
    return !text.empty() && !before(text.data(), begin) && !before(begin + size, text.data() + text.size());
}

// A plain text of a listed file is a view into the document the model keeps
// (no copy of its own); one that needed decoding, or that the general reader
// took, is its own. Copies, moves and assignments of the model, and copies of
// an entry, hold every text past the end of the model they came from.
TEST(IndexFileEntryForms, PlainTextsViewTheKeptDocumentAndEveryCopyHoldsItsOwn) {
    const std::string d = kDigest;
    const std::string longest(4096, 'p');
    const std::vector<std::string> entries = {
        R"({"path":"a.txt","sha256":")" + d + R"(","size":5,"feature":"hd"})",
        R"({"path":")" + kBidiPath + R"(","sha256":"s","size":18446744073709551615})",
        R"({"path":"мир/файл","sha256":"s","size":0})",
        R"({"path":")" + longest + R"(","sha256":"s","size":1})",
        R"({"path":"a.txt","sha256":"later","size":2})",
        R"({"path":"e\u0073c","sha256":"s","size":1})",
        R"({"size":1,"path":"order","sha256":"s"})",
    };
    const std::vector<bool> plain = {true, true, true, true, true, false, false};
    std::string document = document_listing(entries);
    const char* begin = document.data();
    const std::size_t size = document.size();
    auto read = read_client_index(std::move(document));
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->files.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& f = read->files[i];
        EXPECT_EQ(inside(f.path, begin, size), plain[i]) << i;
        EXPECT_EQ(inside(f.sha256, begin, size), plain[i]) << i;
    }
    EXPECT_TRUE(inside(*read->files[0].feature, begin, size));
    const std::vector<FileEntry> want = read_client_index(document_listing(entries))->files;

    auto model = std::make_unique<ClientIndex>(std::move(*read));  // moved whole: still views
    EXPECT_TRUE(inside(model->files[0].path, begin, size));
    ClientIndex copy = *model;
    FileEntry entry = model->files[3];
    ClientIndex assigned;
    assigned = *model;
    ClientIndex& same = assigned;
    assigned = same;
    std::vector<FileEntry> files = model->files;
    for (const auto& f : copy.files) EXPECT_FALSE(inside(f.path, begin, size));
    EXPECT_FALSE(inside(entry.path, begin, size));
    EXPECT_EQ(copy, *model);
    model.reset();  // the document goes with the last model that kept it
    EXPECT_EQ(copy.files, want);
    EXPECT_EQ(assigned.files, want);
    EXPECT_EQ(files, want);
    EXPECT_EQ(entry, want[3]);
    ClientIndex moved = std::move(copy);
    EXPECT_EQ(moved.files, want);
}

// A fault in a later member of a written entry is placed where it stands,
// not at the start of the entry.
TEST(IndexFileEntryForms, AFaultInTheWrittenFormIsPlacedWhereItStands) {
    const std::string good = R"({"path":"a","sha256":"s","size":1})";
    const std::string doc = document_listing({good, R"({"path":"b","sha256":"s","size":1x})"});
    const auto r = read_client_index(doc);
    ASSERT_FALSE(r);
    const std::size_t column = doc.find("1x}") + 2;  // one past the digit, counted from 1
    EXPECT_NE(r.error().text().find("column " + std::to_string(column)), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace orvalis::core
