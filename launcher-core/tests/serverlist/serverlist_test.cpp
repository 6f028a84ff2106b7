/*
 * Checks how the servers of a profile are merged into the player's ServerList.json. An address is
 * trimmed and lower-cased into a key, the key gives the entry its id and decides whether the
 * server is already listed, and the merge returns new text or nothing. update_server_list puts
 * this on disk, and the last tests watch the file itself. Doing nothing is an expected result
 * here: a list that is complete, unusable or reached through a link must stay as it was.
 */
#include "serverlist/serverlist.hpp"

#include "fsutil/root.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The text expected for 12:34:56 UTC on that day; it must stay in step with the fixture's now,
// because the written file is compared with a merge that uses this constant.
constexpr std::string_view kDate = "2024-02-29T12:34:56.0000000+00:00";

std::string read_all(const fs::path& p) { return testing::read_file_text(p); }
void write_all(const fs::path& p, std::string_view s) { std::ofstream(p, std::ios::binary) << s; }

// The id is the first 16 bytes of the key's SHA-256 with the version and variant bits set. For
// "abc" the hash has cf at byte 6 and 41 at byte 8; they become 4f and 81. Trimming also removes
// Unicode spaces such as U+00A0 and U+3000.
TEST(ServerEntryId, DerivesFromTheAddressKeyWithVersionAndVariantBits) {
    for (std::string_view address : {"abc", "ABC", "  aBc \t", "\u00a0abc\u3000"})
        EXPECT_EQ(server_entry_id(server_address_key(address)), "ba7816bf-8f01-4fea-8141-40de5dae2223") << address;
    // Only ASCII letters fold: "É" stays, so it is another server.
    EXPECT_EQ(server_address_key(" Éa.B "), "Éa.b");
    for (std::string_view key : {"", "play.example:25565", "x", "0123456789"}) {
        std::string id = server_entry_id(key);
        // The size is asserted first because the next checks index into the text. In the
        // 8-4-4-4-12 layout, position 14 is the version digit and position 19 carries the variant,
        // whose top bits 10 allow only 8, 9, a or b.
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    }
}

TEST(ServerListDate, WholeUtcSecondsWithTheFixedFractionAndOffset) {
    struct Case {
        system_clock::time_point at;
        std::string_view text;
    };
    // Fractions of a second are cut, not rounded, so 56.999 gives 56, and times before 1970 become
    // the epoch. The rest covers the leap day of 2000, the missing one of 2100 and a date close to
    // April 2262, where a 64-bit count of nanoseconds since 1970 ends.
    const Case cases[] = {
        {sys_days{2024y / February / 29} + 12h + 34min + 56s + 999ms, kDate},
        {sys_days{1970y / January / 1}, "1970-01-01T00:00:00.0000000+00:00"},
        {sys_days{1969y / December / 31} + 23h + 59min + 59s, "1970-01-01T00:00:00.0000000+00:00"},
        {sys_days{1950y / June / 1}, "1970-01-01T00:00:00.0000000+00:00"},
        {sys_days{2000y / March / 1} - 1s, "2000-02-29T23:59:59.0000000+00:00"},
        {sys_days{2100y / March / 1}, "2100-03-01T00:00:00.0000000+00:00"},
        {sys_days{2261y / December / 31} + 23h, "2261-12-31T23:00:00.0000000+00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(server_list_date(c.at), c.text);
}

// The blank address is skipped. " ABC " is written trimmed but in its own case, while its id comes
// from the lower-case key.
TEST(MergeServerList, WithoutAFileListsTheProfileServersInOrder) {
    std::vector<ServerEntry> servers{{"Один", " ABC "}, {"Two", "play.example:25565"}, {"Blank", " \t "}};
    auto text = merge_server_list(std::nullopt, servers, kDate);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n"
              "  \"SavedServers\": [\n"
              "    {\n"
              "      \"Address\": \"ABC\",\n"
              "      \"DateSaved\": \"2024-02-29T12:34:56.0000000+00:00\",\n"
              "      \"Id\": \"ba7816bf-8f01-4fea-8141-40de5dae2223\",\n"
              "      \"Name\": \"Один\"\n"
              "    },\n"
              "    {\n"
              "      \"Address\": \"play.example:25565\",\n"
              "      \"DateSaved\": \"2024-02-29T12:34:56.0000000+00:00\",\n"
              "      \"Id\": \"" +
                  server_entry_id("play.example:25565") +
                  "\",\n"
                  "      \"Name\": \"Two\"\n"
                  "    }\n"
                  "  ]\n"
                  "}");
}

// The listed " abc " and the profile's "ABC" share a key, so that entry keeps its name "old" and
// nothing is added for it. Elements that are not objects, or have no text address, are carried
// over and match no server. Of two members with the same name the last wins, and names are sorted
// by bytes, which puts "SavedServers" before "a".
TEST(MergeServerList, KeepsEverythingElseInKeyOrderWithNumbersAsWritten) {
    std::string_view existing =
        R"({"z":1.50,"SavedServers":[{"Name":"old","Address":" abc ","Extra":-0,"Port":1e3},"loose",)"
        R"({"Address":5},{"Name":"tab\tname"}],"a":{"y":[],"x":{}},"a":{"dup":"last"}})";
    std::vector<ServerEntry> servers{{"same", "ABC"}, {"new", "new.host"}};
    auto text = merge_server_list(existing, servers, kDate);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n"
              "  \"SavedServers\": [\n"
              "    {\n"
              "      \"Address\": \" abc \",\n"
              "      \"Extra\": -0,\n"
              "      \"Name\": \"old\",\n"
              "      \"Port\": 1e3\n"
              "    },\n"
              "    \"loose\",\n"
              "    {\n"
              "      \"Address\": 5\n"
              "    },\n"
              "    {\n"
              "      \"Name\": \"tab\\tname\"\n"
              "    },\n"
              "    {\n"
              "      \"Address\": \"new.host\",\n"
              "      \"DateSaved\": \"2024-02-29T12:34:56.0000000+00:00\",\n"
              "      \"Id\": \"" +
                  server_entry_id("new.host") +
                  "\",\n"
                  "      \"Name\": \"new\"\n"
                  "    }\n"
                  "  ],\n"
                  "  \"a\": {\n"
                  "    \"dup\": \"last\"\n"
                  "  },\n"
                  "  \"z\": 1.50\n"
                  "}");
}

// An empty result tells the caller that there is nothing to write. It covers a server already
// listed under another spelling, an empty profile and a profile of blank addresses.
TEST(MergeServerList, NothingAddedGivesNone) {
    std::vector<ServerEntry> known{{"x", "  Play.Example  "}, {"blank", ""}};
    EXPECT_FALSE(merge_server_list(R"({"SavedServers":[{"Address":"play.example"}]})", known, kDate));
    EXPECT_FALSE(merge_server_list(std::nullopt, std::vector<ServerEntry>{}, kDate));
    EXPECT_FALSE(merge_server_list(std::nullopt, std::vector<ServerEntry>{{"b", " "}}, kDate));
}

// A SavedServers member that is present but not an array also counts as unusable, null included. A
// document without the member is different: the next test starts from "{}" and gets its list.
TEST(MergeServerList, AListThatCannotBeUsedIsNeverReplaced) {
    std::vector<ServerEntry> servers{{"n", "a.b"}};
    for (std::string_view bad : {"", "not json", "[1]", "\"text\"", R"({"SavedServers":{}})",
                                 R"({"SavedServers":null})", "{\"a\":\"\xff\"}", "{} x"})
        EXPECT_FALSE(merge_server_list(bad, servers, kDate)) << bad;
}

// Quotes, backslashes and control characters are escaped, with the short form where JSON has one.
// The slash, é and the byte 7f are written as they are.
TEST(MergeServerList, ControlCharactersAndNonAsciiInTheWrittenForm) {
    std::vector<ServerEntry> servers{{"q\"b\\s\x01\x1f\b\f\n\r/é\x7f", "h"}};
    auto text = merge_server_list("{}", servers, kDate);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("Name": "q\"b\\s\u0001\u001f\b\f\n\r/é)"
                         "\x7f\""),
              std::string::npos)
        << *text;
}

// New servers are compared with the entries of the existing list, not with each other. Both
// spellings give the same id, so it must be found at two different positions.
TEST(MergeServerList, DuplicateAddressesOfOneProfileAreBothAdded) {
    std::vector<ServerEntry> servers{{"1", "dup"}, {"2", "DUP"}};
    auto text = merge_server_list(std::nullopt, servers, kDate);
    ASSERT_TRUE(text);
    std::string id = server_entry_id("dup");
    EXPECT_NE(text->find(id), text->rfind(id));
}

// The root is opened on dir's path, so dir has to be declared first: members are built in the
// order of declaration.
class UpdateServerList : public ::testing::Test {
protected:
    testing::TempDir dir;
    Root user = Root::open(dir.path()).value();
    fs::path file() const { return dir.path() / "ServerList.json"; }
    std::vector<ServerEntry> servers{{"n", "host"}};
    system_clock::time_point now = sys_days{2024y / February / 29} + 12h + 34min + 56s;
};

TEST_F(UpdateServerList, WritesOnceAndLeavesNoTemporaryFile) {
    update_server_list(user, servers, now);
    std::string first = read_all(file());
    EXPECT_EQ(first, *merge_server_list(std::nullopt, servers, kDate));
    EXPECT_FALSE(fs::exists(dir.path() / "ServerList.json.tmp"));

    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    // The hour's difference would show in DateSaved if the entry were written again.
    update_server_list(user, servers, now + hours(1));
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_EQ(read_all(file()), first);
    // Equal text alone would not reveal a rewrite with the same content. A write in place changes
    // the modification time, with nanoseconds needed because both runs fall close together, and a
    // replacement by rename changes the inode.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(UpdateServerList, AnUnusableOrUnreadableFileStaysAsItWas) {
    write_all(file(), "{ broken");
    update_server_list(user, servers, now);
    EXPECT_EQ(read_all(file()), "{ broken");

    fs::remove(file());
    fs::create_directory(file());  // cannot be read as a file
    update_server_list(user, servers, now);
    EXPECT_TRUE(fs::is_directory(file()));
}

// A link at the list (to the player's own file elsewhere) is neither read
// nor written through.
TEST_F(UpdateServerList, ALinkAtTheListIsNeverFollowed) {
    testing::TempDir elsewhere;
    // This list is valid and lacks "host", so following the link would add an entry and change the
    // text compared below.
    write_all(elsewhere / "ServerList.json", "{\"SavedServers\": []}");
    fs::create_symlink(elsewhere / "ServerList.json", file());
    update_server_list(user, servers, now);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read_all(elsewhere / "ServerList.json"), "{\"SavedServers\": []}");
}

}  // namespace
}  // namespace orvalis::core
