// Runs the built orvalis-cmd as a real process against a temporary data
// directory and checks its output, exit status and the files it leaves.

#include "fsutil/fsutil.hpp"
#include "index/model.hpp"
#include "index/writer.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "testing/archive_writer.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <httplib.h>

#include "cmd_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using CmdRun = orvalis::test::CmdResult;
using orvalis::testing::TempDir;

// `input`: a file that becomes the child's standard input.
CmdRun run_cmd(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::optional<fs::path>& input = std::nullopt) {
    // The program's path is joined at compile time from a build macro, so the tests run the binary
    // of their own build tree and never one found on PATH.
    return orvalis::test::run_cmd(ORVALIS_BINARY_DIR "/bin/orvalis-cmd", args, env, input);
}

// A file that is missing or can't be opened reads as an empty string, with no error. A test that
// expects "" from a file must therefore also check that the file exists, as the events test does.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stream is a temporary that closes at the end of its statement, so the bytes are on disk
// before a child process starts. Existing content is replaced. Creating the parent throws if one
// of its components is a regular file.
void write_text(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Each test gets a new object and so its own temporary home. data_ is just a path at first:
// nothing creates it until the program or write_text does, and tests rely on that when they check
// that a refused command left no folder behind.
class OrvalisCmd : public ::testing::Test {
protected:
    // data_ and path_ are read at the moment of the call, so a test may change either one
    // beforehand and the next child sees the new value.
    CmdRun run(std::vector<std::string> args) {
        return run_cmd(
            args,
            {{"TARVEX_DATA_DIR", data_.string()}, {"HOME", home_.path().string()}, {"PATH", path_}, {"LANG", "C"}});
    }
    // Tests read and write this file directly, to seed a document or to compare the exact bytes
    // the program left.
    fs::path settings() const { return data_ / "config" / "settings.json"; }

    // Puts a stand-in xdg-open first on PATH that records its arguments.
    fs::path fake_xdg_open() {
        fs::path bin = home_.path() / "bin";
        fs::create_directories(bin);
        fs::path record = home_.path() / "argv";
        // Each argument is written with a NUL after it, so argument boundaries stay visible: "a"
        // and "b" give a\0b\0, while "a b" gives a b\0. The script writes to a .tmp name and then
        // renames it, so recorded(), which waits for the final name to appear, can't read a
        // half-written record.
        write_text(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                         record.string() + ".tmp'\nmv '" + record.string() + ".tmp' '" +
                                         record.string() + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        path_ = bin.string() + ":" + path_;
        return record;
    }
    // The opener may still be running after the command has exited, so this polls every 10 ms for
    // up to 10 seconds. On a timeout the read of the missing file gives "", which makes the
    // caller's comparison fail and does not hang the test.
    static std::string recorded(const fs::path& record) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_all(record);
    }

    // home_ must stay declared before data_, because members are initialised in declaration order
    // and the initialiser of data_ uses home_.
    TempDir home_;
    fs::path data_ = home_.path() / "data";
    // getenv returns null for an unset variable and a std::string must not be built from null,
    // hence the check and the fallback.
    std::string path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
};

// The first save of a fresh install keeps update notices on.
TEST_F(OrvalisCmd, SetLauncherSettingsAnswersNullAndWritesThePrettyDocument) {
    // One key is sent, yet the saved document holds five: the others are filled in with defaults,
    // autoUpdate as true among them.
    CmdRun r = run({"set_launcher_settings", R"({"autoMemory":true})"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    // The comparison is byte for byte. It fixes the two-space indent, the key order, which is not
    // alphabetical here, and the absence of a newline after the closing brace.
    EXPECT_EQ(read_all(settings()),
              "{\n"
              "  \"memoryMb\": {},\n"
              "  \"minimizeOnLaunch\": false,\n"
              "  \"autoUpdate\": true,\n"
              "  \"debugMode\": false,\n"
              "  \"autoMemory\": true\n"
              "}");
    // No temporary sibling of the settings file may remain once the save is done.
    EXPECT_FALSE(fs::exists(data_ / "config" / "settings.json.tmp"));
}

TEST_F(OrvalisCmd, ByteOrderMarkReadsAsTheEmptyValueAndIsLeftAlone) {
    // Both flags are true in the document but must be reported as false, which shows that its
    // content was not used. The autoUpdate answer also differs from that for a plain {}, where it
    // is true, so the two cases can't be merged.
    const std::string bom_doc = "\xEF\xBB\xBF{\"autoUpdate\": true, \"debugMode\": true}";
    write_text(settings(), bom_doc);
    CmdRun r = run({"get_launcher_settings"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\"autoUpdate\":false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"debugMode\":false"), std::string::npos) << r.out;
    // A read must not repair or rewrite a document it could not use.
    EXPECT_EQ(read_all(settings()), bom_doc);
}

TEST_F(OrvalisCmd, EmptyObjectShowsAutoUpdateWithKeysInByteOrder) {
    write_text(settings(), "{}");
    CmdRun r = run({"get_launcher_settings"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The comparison stops at totalMemoryMb because its value depends on the machine. The part
    // before it fixes the key order and shows the data directory as gameDir.
    const std::string prefix =
        R"({"autoMemory":false,"autoUpdate":true,"debugMode":false,"defaultMemoryMb":null,"gameDir":")" +
        data_.string() + R"(","minimizeOnLaunch":false,"totalMemoryMb":)";
    EXPECT_EQ(r.out.substr(0, prefix.size()), prefix) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

TEST_F(OrvalisCmd, NegativeMemoryIsRefusedBeforeAnyFileIsWritten) {
    // The data directory is still fresh here, so a missing config folder afterwards proves that
    // the arguments were checked before anything was saved.
    CmdRun r = run({"set_settings", R"({"clientId":"a","memoryMb":-1})"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "invalid args `memoryMb` for command `set_settings`: invalid value: integer `-1`, expected u32\n");
    EXPECT_FALSE(fs::exists(data_ / "config"));
}

TEST_F(OrvalisCmd, MissingRequiredKeyIsNamed) {
    CmdRun r = run({"set_settings", R"({"clientId":"a"})"});
    EXPECT_EQ(r.exit_code, 1);
    // The key is named twice, once by the outer text about the argument and once by the inner
    // cause. A key of the wrong type has the same outer text with a different cause.
    EXPECT_EQ(
        r.err,
        "invalid args `memoryMb` for command `set_settings`: command set_settings missing required key memoryMb\n");
}

TEST_F(OrvalisCmd, UnknownCommandIsRefusedByName) {
    // Names are matched by exact case: this differs from the working get_pinned in its first
    // letter alone.
    CmdRun r = run({"Get_pinned"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Command Get_pinned not found\n");
}

TEST_F(OrvalisCmd, TogglePinnedTwiceAddsThenRemoves) {
    // Each run is a separate process, so the second toggle can know about the first one solely
    // through what was stored in the data directory.
    CmdRun first = run({"toggle_pinned", R"({"clientId":"b"})"});
    EXPECT_EQ(first.out, "[\"b\"]\n") << first.err;
    CmdRun second = run({"toggle_pinned", R"({"clientId":"b"})"});
    EXPECT_EQ(second.out, "[]\n") << second.err;
    CmdRun pinned = run({"get_pinned"});
    EXPECT_EQ(pinned.out, "[]\n");
}

TEST_F(OrvalisCmd, OpenExternalHandsTheUrlToXdgOpenAsOneArgument) {
    fs::path record = fake_xdg_open();
    // The characters &, |, " and ^ would split or alter the address if it passed through a shell
    // unquoted. The raw string here is the decoded form of the JSON below, where the inner quotes
    // are escaped.
    const std::string url = R"(https://x.test/p?a=1&b=2|c"d"^e)";
    CmdRun r = run({"open_external", R"({"url":"https://x.test/p?a=1&b=2|c\"d\"^e"})"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    // A single NUL at the very end means exactly one argument arrived. A split address would show
    // more NULs in the middle.
    EXPECT_EQ(recorded(record), url + std::string(1, '\0'));
}

TEST_F(OrvalisCmd, OpenGameDirOpensADataDirWithSpaces) {
    fs::path record = fake_xdg_open();
    // The record lies under home_ and not under data_, so moving the data directory after
    // fake_xdg_open() leaves the record path valid.
    data_ = home_.path() / "my data dir";
    CmdRun r = run({"open_game_dir"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    EXPECT_EQ(recorded(record), data_.string() + std::string(1, '\0'));
}

TEST_F(OrvalisCmd, OpenGameDirWithoutAnyHandlerAnswersTheSystemText) {
    // PATH is replaced, not extended, and the folder it names is never created, so no xdg-open can
    // be found. The error is the system's text for ENOENT, number 2.
    path_ = (home_.path() / "empty-bin").string();
    CmdRun r = run({"open_game_dir"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "No such file or directory (os error 2)\n");
}

TEST_F(OrvalisCmd, EventsFileIsCreatedAndAcceptsTheRun) {
    // The file does not exist before the run, so its presence afterwards shows that the program
    // creates it even when there is nothing to write.
    fs::path events = home_.path() / "events.jsonl";
    CmdRun r = run({"--events", events.string(), "get_pinned"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_TRUE(fs::exists(events));
    EXPECT_EQ(read_all(events), "");  // reading the pins sends no event
}

// Status 2 stands for a command line that can't be used, including JSON that doesn't parse. Status
// 1 is for a command that was understood and then refused or failed, or for an unknown command
// name.
TEST_F(OrvalisCmd, UsageErrorsExitWithTwo) {
    EXPECT_EQ(run({}).exit_code, 2);
    EXPECT_EQ(run({"get_pinned", "{", "x"}).exit_code, 2);
    CmdRun bad_json = run({"get_pinned", "{"});
    EXPECT_EQ(bad_json.exit_code, 2);
    EXPECT_EQ(bad_json.err, "JSON arguments: EOF while parsing an object at line 1 column 1\n");
}

TEST_F(OrvalisCmd, OpenExternalRefusesCapitalScheme) {
    CmdRun r = run({"open_external", R"({"url":"HTTPS://x"})"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "разрешены только http(s)-ссылки\n");
}

TEST_F(OrvalisCmd, DataDirThatCannotBeCreatedEndsStartUp) {
    // The free function is called directly because run() would set the data directory to data_.
    // /etc/passwd is a regular file, so making a folder under it fails with ENOTDIR, number 20,
    // even for root.
    CmdRun r = run_cmd({"get_pinned"}, {{"TARVEX_DATA_DIR", "/etc/passwd/x"}, {"PATH", path_}});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "инициализация состояния: data dir: Not a directory (os error 20)\n");
}

// Adds what the collect_support tests need: a run with a chosen time zone and ways to look inside
// the archive with a separate tool, so the archive is not judged by the code that wrote it.
class SupportCmd : public OrvalisCmd {
protected:
    // The base address points at loopback port 1, and these tests start no server. It shows up as
    // apiUrl in system.json, so the report has to be made without an answer from the network.
    CmdRun collect(const std::string& args, const std::string& tz = "UTC") {
        return run_cmd({"collect_support", args}, {{"TARVEX_DATA_DIR", data_.string()},
                                                   {"TARVEX_BASE_URL", "http://127.0.0.1:1/"},
                                                   {"HOME", home_.path().string()},
                                                   {"PATH", path_},
                                                   {"LANG", "C"},
                                                   {"TZ", tz}});
    }
    // The caller supplies the stamp, so the archive's name is known in advance and needs no clock.
    // Pass the stamp as it appears in the file name, which can differ from the one sent in the
    // arguments.
    fs::path zip(std::string_view stamp = "2025-01-02-03-04") const {
        return data_ / "support" / ("orvalis-report-" + std::string(stamp) + ".zip");
    }
    // Info-ZIP's reading of the archive: one entry's bytes, or its listing.
    static std::string unzip(const std::string& args) { return unzip_in("UTC", args); }
    // args is a piece of shell command line, so callers must quote paths themselves. The exit
    // status is dropped and just standard output is returned; the result is empty if the shell
    // can't be started.
    static std::string unzip_in(const std::string& tz, const std::string& args) {
        std::string out;
        std::FILE* f = ::popen(("TZ=" + tz + " unzip " + args).c_str(), "r");
        if (f == nullptr) return out;
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
        return out;
    }
    // With -p, unzip prints the entry's bytes and no headings, so the result can be compared
    // directly with the expected content.
    std::string entry(std::string_view name, std::string_view stamp = "2025-01-02-03-04") const {
        return unzip("-p '" + zip(stamp).string() + "' " + std::string(name));
    }
    // This path belongs to the client id "demo", so a report includes the log when its arguments
    // name that client.
    fs::path game_log() const { return data_ / "instances" / "demo" / "main" / "logs" / "latest.log"; }
};

TEST_F(SupportCmd, CollectSupportWritesTheArchiveAndAnswersItsReport) {
    std::string log;
    // The log must be longer than the part the report keeps. It grows past 3145728 bytes while
    // 2097152 are expected back. The two-byte letter in each line makes a count in characters
    // differ from a count in bytes.
    for (int i = 0; log.size() < 3 * 1024 * 1024; ++i) log += "[main/INFO] line " + std::to_string(i) + " ё\n";
    write_text(game_log(), log);
    CmdRun r = collect(R"({"clientId":"demo","console":["one","two"],"stamp":"2025-01-02-03-04"})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The size is taken from the finished file on disk, so sizeBytes has to be the final size of
    // the archive.
    EXPECT_EQ(r.out, R"({"files":["system.json","launcher.log","latest.log"],"path":")" + zip().string() +
                         R"(","sizeBytes":)" + std::to_string(fs::file_size(zip())) +
                         R"(,"zip":"orvalis-report-2025-01-02-03-04.zip"})"
                         "\n");
    const std::string listing = unzip("-Z '" + zip().string() + "'");
    for (std::string_view name : {"system.json", "launcher.log", "latest.log"}) {
        const auto at = listing.find(std::string(" ") + std::string(name) + "\n");
        ASSERT_NE(at, std::string::npos) << listing;
        // Cuts out the listing line up to the space before the name. The start is one past the
        // previous newline. With no previous newline, rfind gives npos, npos + 1 wraps to 0 and
        // the length works out to at, so a first line is handled too.
        const std::string line = listing.substr(listing.rfind('\n', at) + 1, at - listing.rfind('\n', at) - 1);
        EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
        // defN is the listing's word for normal deflate compression. The date is the earliest one
        // a zip entry can hold, so the entry doesn't reveal when the report was made.
        EXPECT_NE(line.find(" defN 80-Jan-01 00:00"), std::string::npos) << line;
    }
    // The stamp is copied into collectedAt unchanged, and apiUrl is the base address with api/v1
    // added without doubling the slash.
    EXPECT_EQ(entry("system.json"),
              "{\n  \"apiUrl\": \"http://127.0.0.1:1/api/v1\",\n  \"arch\": \"x86_64\",\n  \"clientId\": \"demo\",\n"
              "  \"collectedAt\": \"2025-01-02-03-04\",\n  \"dataDir\": \"" +
                  data_.string() + "\",\n  \"launcherVersion\": \"0.3.1\",\n  \"os\": \"linux\"\n}");
    // Console lines are joined by newlines with none after the last, so two lines give one\ntwo.
    EXPECT_EQ(entry("launcher.log"), "one\ntwo");
    // The report keeps the end of the log, where the latest messages are, and the cut is made by
    // byte count.
    EXPECT_EQ(entry("latest.log"), log.substr(log.size() - 2097152));
    std::vector<std::string> files;
    // The folder may hold nothing but the archive, so a leftover temporary file would fail here.
    for (const auto& e : fs::directory_iterator(data_ / "support")) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"orvalis-report-2025-01-02-03-04.zip"});
}

// Zip's basic date field has no time zone, but an extra timestamp stored in UTC would be shifted
// by the reader's zone. Crossing three zones for making with two for reading catches a shift on
// either side. The stamp is the same each time, so later runs also have to cope with an archive
// that already exists.
TEST_F(SupportCmd, EveryEntryListsTheZipEpochInAnyReadersTimeZone) {
    // Without this file latest.log would be left out of the report and its line could not be found
    // in the listing.
    write_text(game_log(), "log\n");
    for (const char* maker : {"America/New_York", "Asia/Tokyo", "UTC"}) {
        CmdRun r = collect(R"({"clientId":"demo","console":["one"],"stamp":"s"})", maker);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        for (const char* reader : {"UTC", "Asia/Tokyo"}) {
            SCOPED_TRACE(std::string(maker) + " read in " + reader);
            const std::string listing = unzip_in(reader, "-l '" + zip("s").string() + "'");
            for (std::string_view name : {"system.json", "launcher.log", "latest.log"})
                EXPECT_NE(listing.find("1980-01-01 00:00   " + std::string(name) + "\n"), std::string::npos) << listing;
        }
    }
}

TEST_F(SupportCmd, CollectSupportWithoutIdOrConsoleHoldsOnlyTheSummary) {
    // A null id gives no game log to look for and an empty console list gives no launcher.log,
    // which leaves system.json alone. The null still appears there as clientId.
    CmdRun r = collect(R"({"clientId":null,"console":[],"stamp":"s"})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(R"({"files":["system.json"],)")) << r.out;
    EXPECT_NE(entry("system.json", "s").find("\"clientId\": null,\n"), std::string::npos);
    fs::create_directories(game_log());  // a folder where the log would be
    // The list holds one empty line. launcher.log is therefore present but has no bytes: its
    // inclusion depends on the list having elements, not on there being text. The folder in place
    // of latest.log is left out without an error.
    r = collect(R"({"clientId":"demo","console":[""],"stamp":"s"})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(R"({"files":["system.json","launcher.log"],)")) << r.out;
    EXPECT_EQ(entry("launcher.log", "s"), "");
}

TEST_F(SupportCmd, BadArgumentsAreRefusedBeforeAnyFolderIsMade) {
    // Each pair is an argument text and the exact error. In the second one every character of the
    // id is allowed, so its length of 65 must be the reason for the refusal. Where clientId is
    // absent the error names console or stamp, which shows that clientId itself is optional.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"clientId":"a.b","console":[],"stamp":"s"})", R"(недопустимый id клиента: "a.b" (разрешены A-Za-z0-9_-))"},
        {R"({"clientId":")" + std::string(65, 'a') + R"(","console":[],"stamp":"s"})",
         "недопустимый id клиента: \"" + std::string(65, 'a') + "\" (разрешены A-Za-z0-9_-)"},
        {R"({"stamp":"s"})",
         "invalid args `console` for command `collect_support`: command collect_support missing required key console"},
        {R"({"console":"x","stamp":"s"})",
         "invalid args `console` for command `collect_support`: invalid type: string \"x\", expected a sequence"},
        {R"({"console":[1],"stamp":"s"})",
         "invalid args `console` for command `collect_support`: invalid type: integer `1`, expected a string"},
        {R"({"console":[]})",
         "invalid args `stamp` for command `collect_support`: command collect_support missing required key stamp"},
        {R"({"clientId":5,"console":[],"stamp":"s"})",
         "invalid args `clientId` for command `collect_support`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& [args, error] : cases) {
        CmdRun r = collect(args);
        EXPECT_EQ(r.exit_code, 1) << args;
        EXPECT_EQ(r.err, error + "\n");
        // Checked inside the loop because the cases share one data directory. The first case that
        // creates the folder is the one that fails with its arguments shown.
        EXPECT_FALSE(fs::exists(data_ / "support")) << args;
    }
}

TEST_F(SupportCmd, TokensInTheConsoleAndTheGameLogAreRemoved) {
    // Four shapes in which a token can turn up: a command-line flag, an HTTP header, a JSON member
    // and a printed argument list. Each has its own token text, so a failure tells which shape got
    // through.
    const std::string lines[] = {"run --accessToken T1xx --demo", "Authorization: Bearer T2xx",
                                 R"(got {"refreshToken": "T3xx"})", "[--accessToken, T4xx, --width, 854]"};
    std::string args = R"({"clientId":"demo","stamp":"s","console":[)";
    std::string log;
    for (const auto& l : lines) {
        std::string quoted = "\"";
        // Escapes double quotes and nothing else, which is enough because the lines contain no
        // backslash or control character. A new line that has one would need more escaping here to
        // stay valid JSON.
        for (char c : l) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
        // args ends in [ before the first element and in a quote after it, so the comma goes
        // between elements and not before the first. The closing quote is added here, the opening
        // one above.
        args += (args.back() == '[' ? "" : ",") + quoted + "\"";
        log += l + "\n";
    }
    args += "]}";
    write_text(game_log(), log);
    CmdRun r = collect(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (std::string_view name : {"launcher.log", "latest.log"}) {
        // The same lines went into both sources, so both entries must satisfy the same checks.
        const std::string text = entry(name, "s");
        for (std::string_view token : {"T1xx", "T2xx", "T3xx", "T4xx"})
            EXPECT_EQ(text.find(token), std::string::npos) << name << ": " << text;
        // These checks make sure that the token alone is replaced. Removing the whole line would
        // pass the loop above but lose --demo and the other text that makes a log useful.
        EXPECT_NE(text.find("run --accessToken *** --demo"), std::string::npos) << text;
        EXPECT_NE(text.find("[--accessToken, ***, --width, 854]"), std::string::npos) << text;
        EXPECT_NE(text.find(R"(got {"refreshToken": "***"})"), std::string::npos) << text;
        EXPECT_NE(text.find("Authorization: Bearer ***"), std::string::npos) << text;
    }
}

TEST_F(SupportCmd, DottedStampNamesTheArchiveWithoutItsPunctuation) {
    // The dots, the space and the colon are dropped for the file name, so 02.01.2025 03:04 becomes
    // 020120250304. Hyphens are kept, as the other tests' stamp shows.
    CmdRun r = collect(R"({"console":[],"stamp":"02.01.2025 03:04"})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(R"("zip":"orvalis-report-020120250304.zip"})"
                                "\n"))
        << r.out;
    // Inside the report the stamp keeps its original form; the shortened one is for the file name.
    EXPECT_NE(entry("system.json", "020120250304").find("\"collectedAt\": \"02.01.2025 03:04\",\n"), std::string::npos);
}

TEST_F(SupportCmd, OpenSupportFolderHandsItsAbsolutePathToTheOpener) {
    fs::path record = fake_xdg_open();
    // No report has been made yet, so the command has to create the folder before handing it over.
    CmdRun r = run({"open_support_folder"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    EXPECT_TRUE(fs::is_directory(data_ / "support"));
    EXPECT_EQ(recorded(record), (data_ / "support").string() + std::string(1, '\0'));
}

// One command line with its complete expected result. out and err are compared whole, so a case
// must give "" where nothing may be printed.
struct ReplyCase {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
};

// Combines the fixture with a parameter, so each case in the table becomes a test of its own with
// its own temporary directories.
class OrvalisCmdReplies : public OrvalisCmd, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(OrvalisCmdReplies, PrintTheReplyOrTheError) {
    CmdRun r = run(GetParam().args);
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, GetParam().err);
}

// Shared by two cases: {} and [1] get the same answer, so an argument that is not an object is
// treated as an object without keys.
const std::string kKillNoId =
    "invalid args `clientId` for command `kill_game`: command kill_game missing required key clientId\n";

// Some cases differ from a working command by a detail: a capital letter in Launch, or a trailing
// space that stays visible as two spaces in the error. restart_app succeeds and prints nothing,
// not even null. A mode word after a command is read as its JSON, so --serve fails at its second
// hyphen, column 2. Killing a client that isn't running is no error.
INSTANTIATE_TEST_SUITE_P(
    ShellCommands, OrvalisCmdReplies,
    ::testing::Values(
        ReplyCase{{"app_version"}, 0, "\"0.3.1\"\n", ""},
        ReplyCase{{"smoke_ping", R"({"payload":"a\"b"})"},
                  0,
                  "{\"echo\":\"a\\\"b\",\"coreVersion\":\"0.3.1\",\"headless\":\"0.3.1\"}\n",
                  ""},
        ReplyCase{{"boot_finish"}, 0, "null\n", ""}, ReplyCase{{"app_exit"}, 0, "null\n", ""},
        ReplyCase{{"restart_app"}, 0, "", ""}, ReplyCase{{"Launch"}, 1, "", "Command Launch not found\n"},
        ReplyCase{{"app_version "}, 1, "", "Command app_version  not found\n"},
        ReplyCase{{"sync"}, 1, "", "Command sync not found\n"}, ReplyCase{{"kill_game", "{}"}, 1, "", kKillNoId},
        ReplyCase{{"kill_game", "[1]"}, 1, "", kKillNoId},
        ReplyCase{{"kill_game", R"({"clientId":5})"},
                  1,
                  "",
                  "invalid args `clientId` for command `kill_game`: invalid type: integer `5`, expected a string\n"},
        ReplyCase{{"kill_game", R"({"clientId":"none"})"}, 0, "null\n", ""},
        ReplyCase{{"app_version", "--serve"}, 2, "", "JSON arguments: invalid number at line 1 column 2\n"}));

TEST_F(OrvalisCmd, HelpPrintsTheUsageTheModesAndTheCommandNames) {
    const std::string usage =
        "usage: orvalis-cmd [--events FILE] "
        "(COMMAND [JSON] | --serve | --deep-link PAYLOAD | --second-start ARG... | webview2-setup SCRIPT)\n";
    for (const std::string word : {"--help", "-h"}) {
        CmdRun r = run({word});
        EXPECT_EQ(r.exit_code, 0) << word << r.err;
        EXPECT_EQ(r.err, "") << word;
        EXPECT_TRUE(r.out.starts_with(usage + "       orvalis-cmd --help | -h\n")) << r.out;
        // Each mode is searched for with its leading newline and two spaces on both sides, so a
        // mention in the usage line does not count as its description.
        for (const char* mode : {"\n  COMMAND [JSON]  ", "\n  --serve  ", "\n  --deep-link PAYLOAD  ",
                                 "\n  --second-start ARG...  ", "\n  webview2-setup SCRIPT  "}) {
            EXPECT_NE(r.out.find(mode), std::string::npos) << word << ": " << mode;
        }
        // The names of the command table, one a line after the count.
        const auto at = r.out.find("\nCommands (");
        // at must be valid before it is used below, as arithmetic on npos would wrap round to the
        // start of the text.
        ASSERT_NE(at, std::string::npos) << r.out;
        // at is the newline before the heading, so the search begins one character later and finds
        // the end of the heading line. list then begins at the first command name.
        const std::string list = r.out.substr(r.out.find('\n', at + 1) + 1);
        for (const char* name : {"app_version", "auth_password_login", "launch", "sync_and_verify", "get_config"}) {
            EXPECT_NE(list.find("  " + std::string(name) + "\n"), std::string::npos) << name;
        }
        // The searched text "\nCommands (" is 11 characters long, so at + 11 is the first digit of
        // the count. stoul stops at the first character that is not a digit.
        const auto count = std::stoul(r.out.substr(at + 11));
        // Each line ends in one newline, so the number of newlines must equal the announced count.
        // A blank line or a closing remark after the list would break this.
        EXPECT_EQ(static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')), count);
    }
    // Help takes no further words; another command line stays a command line.
    EXPECT_EQ(run({"--help", "x"}).exit_code, 2);
    EXPECT_EQ(run({"--help", "x"}).err, usage);
}

TEST_F(OrvalisCmd, MalformedCommandLinesPrintTheUsage) {
    // The list covers no words at all, options and modes without their value, and surplus words.
    // An events file with no command after it is also an error, as --events is an addition to a
    // command line and not a mode.
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"--events"},
                                                                  {"--serve", "extra"},
                                                                  {"--events", (home_.path() / "e").string()},
                                                                  {"a", "{}", "b"},
                                                                  {"--deep-link"},
                                                                  {"--deep-link", "[]", "[]"},
                                                                  {"webview2-setup"},
                                                                  {"webview2-setup", "{}", "extra"}}) {
        CmdRun r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err,
                  "usage: orvalis-cmd [--events FILE] "
                  "(COMMAND [JSON] | --serve | --deep-link PAYLOAD | --second-start ARG... | webview2-setup SCRIPT)\n")
            << args.size();
    }
}

TEST_F(OrvalisCmd, OpenExternalRefusesControlCharactersAndStartsNoHandler) {
    fs::path record = fake_xdg_open();
    // These are raw strings, so the child receives the JSON escapes and the control characters
    // come into being when it parses them. A real NUL could not be passed in an argument at all.
    // U+009B takes two bytes in UTF-8, both above 0x1F, so a test for bytes below 0x20 would miss
    // it.
    for (std::string url : {R"(https://a\u0000b)", R"(https://a\tb)", R"(https://a\nb)", R"(https://a\u009bb)"}) {
        CmdRun r = run({"open_external", R"({"url":")" + url + R"("})"});
        EXPECT_EQ(r.exit_code, 1) << url;
        EXPECT_EQ(r.err, "разрешены только http(s)-ссылки\n") << url;
    }
    // The handler would have written its record by now had it been started.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(record));
    CmdRun ok = run({"open_external", R"({"url":"https://a/b"})"});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(recorded(record), std::string("https://a/b") + '\0');
}

// Sign-in commands against the loopback community server. Those that store a
// session need a working keyring and run only under scripts/test-keyring.
class OrvalisCmdSignIn : public OrvalisCmd {
protected:
    // The scenario has to be on disk before the server is created on its folder. Tests may call
    // write_scenario() again later, as the running server follows the new content. If the server
    // doesn't start, the fatal assertion keeps the test body from running.
    void SetUp() override {
        write_scenario(R"(,"tokenLifetimeSec":3600)");
        server_ = std::make_unique<orvalis::testing::CommunityServer>(scenario_.path());
        ASSERT_TRUE(server_->running()) << server_->error();
    }
    // Accounts u0..u5 with password "pw"; `extra` is spliced into the top object.
    void write_scenario(std::string_view extra) {
        // A non-empty extra must begin with a comma, because it follows the accounts array
        // directly. Each call replaces the whole scenario, so earlier extras are gone: writing a
        // fault also drops the token lifetime set in SetUp().
        std::string accounts;
        for (int i = 0; i < 6; ++i) {
            if (i) accounts += ",";
            accounts += "{\"username\":\"u" + std::to_string(i) + "\",\"password\":\"pw\",\"user\":{\"userId\":\"id" +
                        std::to_string(i) + "\",\"username\":\"u" + std::to_string(i) + "\",\"uuid\":\"uu" +
                        std::to_string(i) + "\"}}";
        }
        // The namespace is needed because the member function of the same name hides the free one.
        orvalis::testing::write_scenario(scenario_.path(),
                                         "{\"accounts\":[" + accounts + "]" + std::string(extra) + "}");
    }
    // Like run(), but also points the program at the test server. The two session bus variables
    // are passed on just when use_keyring() has returned true, so a test that needs the keyring
    // must call that first.
    CmdRun cmd(std::vector<std::string> args, const std::optional<fs::path>& input = std::nullopt) {
        std::map<std::string, std::string> env{{"TARVEX_DATA_DIR", data_.string()},
                                               {"TARVEX_BASE_URL", server_->base_url()},
                                               {"HOME", home_.path().string()},
                                               {"PATH", path_},
                                               {"LANG", "C"}};
        if (keyring_) {
            for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
                if (const char* v = std::getenv(name)) env[name] = v;
        }
        return run_cmd(args, env, input);
    }
    // i must be from 0 to 5, the accounts that write_scenario() defines.
    CmdRun sign_in(int i) {
        return cmd({"auth_password_login", "{\"username\":\"u" + std::to_string(i) + "\",\"password\":\"pw\"}"});
    }
    // Both answers whether the keyring may be used and switches cmd() over to it. Any value of the
    // flag other than exactly "1" counts as no, and the test then skips itself.
    bool use_keyring() {
        const char* flag = std::getenv("ORVALIS_KEYRING_TEST");
        keyring_ = flag != nullptr && std::string(flag) == "1";
        return keyring_;
    }
    // Tests check this file to learn whether accounts are stored: a refused sign-in must not
    // create it, and removing the last account must delete it.
    fs::path store() const { return data_ / "config" / "session.bin"; }

    // The one-time code that the sign-in page shows for account NAME.
    std::string login_code(std::string_view user) {
        // Asks the server directly, without the program under test, which gives a code the server
        // will accept. The answer is empty if the page can't be fetched or holds no link. The
        // match refers into the page's body, so its text is copied out before the page goes away.
        httplib::Client client("127.0.0.1", server_->port());
        auto page = client.Get("/login?user=" + std::string(user));
        EXPECT_TRUE(page);
        std::smatch m;
        if (!page || !std::regex_search(page->body, m, std::regex("orvalis://auth/callback\\?code=([^\"<]+)")))
            return {};
        return m[1].str();
    }
    // The bodies of the code redemptions the server received.
    std::vector<std::string> redemptions() const {
        // Other requests are left out, so follow-up calls after a sign-in don't disturb the
        // comparison. The method is put in front of the body to check both at once.
        std::vector<std::string> bodies;
        for (const auto& r : server_->requests())
            if (r.path == "/api/v1/auth/code") bodies.push_back(r.method + " " + r.body);
        return bodies;
    }
    // Runs a deep-link mode with a fresh event file; answers the event lines.
    std::vector<std::string> deep_link(std::vector<std::string> args) {
        // The same file name is used for every call, so the old file is removed first; events of
        // an earlier call could otherwise be counted again.
        const fs::path events = home_.path() / "ev.jsonl";
        fs::remove(events);
        // The events option has to come before the mode word, since --second-start takes all the
        // words after it as its own.
        args.insert(args.begin(), {"--events", events.string()});
        CmdRun r = cmd(args);
        // A link that is refused or fails is still a successful run with nothing printed. The
        // outcome can be seen solely in the events.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines;
        std::istringstream in(read_all(events));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // server_ is declared after scenario_ and so destroyed first, which stops the server before
    // its folder is removed.
    TempDir scenario_;
    std::unique_ptr<orvalis::testing::CommunityServer> server_;
    bool keyring_ = false;
};

TEST_F(OrvalisCmdSignIn, StartHandsOnlyAnHttpLoginPageToXdgOpen) {
    fs::path record = fake_xdg_open();
    CmdRun r = cmd({"auth_start"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto started = orvalis::json::parse(r.out);
    ASSERT_TRUE(started);
    // The page that was opened has to be the very address that the command reported, passed as one
    // argument.
    EXPECT_EQ(recorded(record), std::string(*started->string_at("loginUrl")) + std::string(1, '\0'));
    auto logged = server_->requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].header("X-Launcher-Version"), "0.3.1");
    EXPECT_EQ(logged[0].header("X-Launcher-Platform"), "linux");
    // The request has an empty body: the length is still sent as 0, but there is no content type,
    // as there is no content to describe.
    EXPECT_EQ(logged[0].header("Content-Length"), "0");
    EXPECT_FALSE(logged[0].header("Content-Type").has_value());

    // The record of the first run must go, or the check for its absence below would find the old
    // one.
    fs::remove(record);
    // The fault makes the server itself supply a file: address. The command still succeeds and
    // just doesn't open the page, so the scheme has to be checked at the opening step as well.
    write_scenario(
        R"(,"faults":{"/api/v1/auth/request":{"status":200,"body":"{\"requestId\":\"r\",\"userCode\":\"c\",\"loginUrl\":\"file:///etc/passwd\",\"expiresInSec\":1,\"pollIntervalSec\":1}"}})");
    r = cmd({"auth_start"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(record)) << "a file: page is not opened";
}

TEST_F(OrvalisCmdSignIn, WithoutAKeyringAForeignStoreIsKept) {
    // Eighty bytes that the program did not write stand for a store it can't open. Both commands
    // must fail and leave the bytes as they are, because overwriting them could destroy accounts
    // that are readable once the keyring is back.
    write_text(store(), std::string(80, 'z'));
    CmdRun out = cmd({"auth_logout"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "не удалось получить ключ шифрования из keychain\n");
    // No account list for a store that could not be opened.
    CmdRun listed = cmd({"list_accounts"});
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_EQ(listed.err,
              "хранилище ключей (keyring) закрыто или не отвечает: не удалось получить ключ шифрования из keychain\n");
    EXPECT_EQ(read_all(store()), std::string(80, 'z'));
}

TEST_F(OrvalisCmdSignIn, ConfigThatIsAFileHasNoAccountsToRemove) {
    // With a file in place of the config folder no store can exist below it. That counts as having
    // no accounts, so both commands succeed, and they do so without a keyring.
    write_text(data_ / "config", "x");
    EXPECT_EQ(cmd({"remove_account", R"({"userId":"id0"})"}).out, "null\n");
    EXPECT_EQ(cmd({"auth_logout"}).out, "null\n");
}

TEST_F(OrvalisCmdSignIn, KeyringConfirmedSignInIsListedAndFreshTokensSendNoRefresh) {
    if (!use_keyring()) GTEST_SKIP() << "runs only under scripts/test-keyring";
    CmdRun r = sign_in(0);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"status":"confirmed","user":{"permissions":[],"userId":"id0","username":"u0","uuid":"uu0"}})"
                     "\n");
    EXPECT_EQ(cmd({"list_accounts"}).out,
              R"([{"active":true,"expired":false,"profile":null,"userId":"id0","username":"u0","uuid":"uu0"}])"
              "\n");
    // The log still holds the sign-in, so it is cleared to count the requests of get_me alone.
    // There must be none: with a lifetime of 3600 seconds the token is fresh and the stored user
    // is the answer.
    server_->clear_log();
    EXPECT_EQ(cmd({"get_me"}).out, R"({"permissions":[],"userId":"id0","username":"u0","uuid":"uu0"})"
                                   "\n");
    EXPECT_EQ(server_->count("/api/v1/auth/refresh"), 0u);
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(OrvalisCmdSignIn, KeyringRefusedRefreshMarksTheAccountExpired) {
    if (!use_keyring()) GTEST_SKIP() << "runs only under scripts/test-keyring";
    // A token with a lifetime of 30 seconds must already count as due for renewal, since the
    // switch below is expected to ask for a refresh at once.
    write_scenario(R"(,"tokenLifetimeSec":30)");
    ASSERT_EQ(sign_in(0).exit_code, 0);
    // This makes refreshes fail and also removes the short lifetime, so account 1 gets a token
    // that is not due. Signing it in makes it the active one, and going back to id0 is then a real
    // switch.
    write_scenario(R"(,"faults":{"/api/v1/auth/refresh":{"status":401}})");
    ASSERT_EQ(sign_in(1).exit_code, 0);
    EXPECT_EQ(cmd({"switch_account", R"({"userId":"id0"})"}).out, R"({"status":"expired"})"
                                                                  "\n");
    EXPECT_EQ(server_->count("/api/v1/auth/refresh"), 1u);
    // The switch takes effect although the refresh was refused: id0 is active and marked as
    // expired, and id1 is untouched.
    EXPECT_EQ(cmd({"list_accounts"}).out,
              R"([{"active":true,"expired":true,"profile":null,"userId":"id0","username":"u0","uuid":"uu0"},)"
              R"({"active":false,"expired":false,"profile":null,"userId":"id1","username":"u1","uuid":"uu1"}])"
              "\n");
    // Asking again for the same account must work from the stored mark, without sending the
    // refused token a second time.
    server_->clear_log();
    EXPECT_EQ(cmd({"switch_account", R"({"userId":"id0"})"}).out, R"({"status":"expired"})"
                                                                  "\n");
    EXPECT_TRUE(server_->requests().empty()) << "an expired account is switched to unsent";
}

TEST_F(OrvalisCmdSignIn, KeyringRefusedUserLimitAndRemovingTheLast) {
    if (!use_keyring()) GTEST_SKIP() << "runs only under scripts/test-keyring";
    // The password is accepted but the request for the user that follows is refused. The sign-in
    // must then fail as a whole and store nothing.
    write_scenario(R"(,"faults":{"/api/v1/me":{"status":401}})");
    CmdRun refused = sign_in(0);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "/me: " + server_->api_base() + "/me → HTTP 401 Unauthorized\n");
    EXPECT_FALSE(fs::exists(store()));

    // Writing the scenario without extras lifts the fault. Five sign-ins then fill the device and
    // the sixth is refused.
    write_scenario("");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(sign_in(i).exit_code, 0);
    CmdRun sixth = sign_in(5);
    EXPECT_EQ(sixth.exit_code, 1);
    EXPECT_EQ(sixth.err, "на устройстве уже 5 аккаунтов — удалите один, чтобы добавить новый\n");
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(cmd({"remove_account", "{\"userId\":\"id" + std::to_string(i) + "\"}"}).exit_code, 0);
    // Removing the last account deletes the store itself and does not leave an empty one.
    EXPECT_FALSE(fs::exists(store()));
    EXPECT_EQ(cmd({"list_accounts"}).out, "[]\n");
}

TEST_F(OrvalisCmdSignIn, KeyringSignInUnderAConfigFileAnswersTheFolderError) {
    if (!use_keyring()) GTEST_SKIP() << "runs only under scripts/test-keyring";
    // The same layout is harmless when accounts are listed for removal, but a sign-in has to write
    // into that folder and must report why it can't.
    write_text(data_ / "config", "x");
    CmdRun r = sign_in(0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "не удалось создать папку config: на этом месте уже есть другой файл или папка\n");
}

TEST_F(OrvalisCmdSignIn, DeepLinkModesRedeemOnlySignInCallbacksOfTheLaunchersScheme) {
    // Each case is a command line and the code as it must appear in the request. A space becomes
    // %20, while %2B stays as written and an = is part of the code. The scheme may be in capitals
    // and the path may end in a slash, but capitals in the path are refused. In the last case the
    // flag is passed over, the first callback wins, and so does its first code: k is sent, l and m
    // are not.
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> sent;  // the userCode redeemed, if any
    } cases[] = {
        {{"--deep-link", R"(["orvalis://auth/callback?code=a b"])"}, "a%20b"},
        {{"--deep-link", "x"}, std::nullopt},
        {{"--deep-link", "[1]"}, std::nullopt},
        {{"--deep-link", R"(["https://h/auth/callback?code=1"])"}, std::nullopt},
        {{"--second-start", "orvalis://Auth/Callback?code=1"}, std::nullopt},
        {{"--second-start", "ORVALIS://auth/callback/?code=a%2Bb=c"}, "a%2Bb=c"},
        {{"--second-start", "https://h/auth/callback?code=1"}, std::nullopt},
        {{"--second-start"}, std::nullopt},
        {{"--second-start", "--flag", "orvalis://x/auth/callback?code=k&code=l", "orvalis://auth/callback?code=m"},
         "k"},
    };
    for (const auto& c : cases) {
        const std::string label = c.args.back();
        server_->clear_log();
        auto events = deep_link(c.args);
        if (!c.sent) {
            // A link that is not a callback must cause neither a request nor an event.
            EXPECT_TRUE(server_->requests().empty()) << label;
            EXPECT_TRUE(events.empty()) << label;
            continue;
        }
        EXPECT_EQ(redemptions(), std::vector<std::string>{R"(POST {"userCode":")" + *c.sent + R"("})"}) << label;
        // The codes are invented, so the server knows none of them and each redemption ends as
        // invalid. That is enough here, as the test is about which code is sent.
        EXPECT_EQ(events, std::vector<std::string>{R"({"event":"launcher://auth","payload":{"status":"invalid"}})"})
            << label;
    }
}

TEST_F(OrvalisCmdSignIn, WithoutAKeyringASecondStartReportsTheKeyError) {
    // The code is a real one, so the server has no reason to refuse it and the error comes from
    // the key that can't be obtained. The failure is reported as an event because this mode prints
    // nothing.
    auto events = deep_link({"--second-start", "orvalis://auth/callback?code=" + login_code("u0")});
    EXPECT_EQ(events, std::vector<std::string>{
                          R"({"event":"launcher://auth","payload":)"
                          R"({"detail":"не удалось получить ключ шифрования из keychain","status":"error"}})"});
    EXPECT_FALSE(fs::exists(store()));
}

TEST_F(OrvalisCmdSignIn, KeyringSecondStartSignsInAndTheSameLinkAgainIsAlready) {
    if (!use_keyring()) GTEST_SKIP() << "runs only under scripts/test-keyring";
    const std::string code = login_code("u0");
    const std::string link = "orvalis://auth/callback?code=" + code;
    server_->clear_log();
    EXPECT_EQ(deep_link({"--second-start", link}),
              std::vector<std::string>{R"({"event":"launcher://auth","payload":{"status":"confirmed","user":)"
                                       R"({"permissions":[],"userId":"id0","username":"u0","uuid":"uu0"}}})"});
    EXPECT_EQ(redemptions(), std::vector<std::string>{R"(POST {"userCode":")" + code + R"("})"});
    // The link has been used, and opening it again must not look like a failure to the user.
    // deep_link() starts a new process, so the answer "already" has to come from what was kept
    // outside the first one.
    EXPECT_EQ(deep_link({"--second-start", link}),
              std::vector<std::string>{R"({"event":"launcher://auth","payload":{"status":"already"}})"});
    EXPECT_EQ(cmd({"list_accounts"}).out,
              R"([{"active":true,"expired":false,"profile":null,"userId":"id0","username":"u0","uuid":"uu0"}])"
              "\n");
}

TEST_F(OrvalisCmdSignIn, KeyringTenSkinRequestsAtOnceThroughServeGiveEqualReplies) {
    if (!use_keyring()) GTEST_SKIP() << "runs only under scripts/test-keyring";
    // The eight PNG signature bytes followed by filler. The picture can't be drawn, but the test
    // needs just bytes it can recognise again.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, 'p');
    write_text(scenario_.path() / "dl/skins/u0.png", png);
    // Written directly because the fixture's accounts have no skin. The uuid contains a hyphen on
    // purpose: a1b2-C3 has to become a1b2C3 in the names of the cache files.
    orvalis::testing::write_scenario(
        scenario_.path(), R"({"accounts":[{"username":"u0","password":"pw","user":{"userId":"id0","username":"u0",)"
                          R"("uuid":"a1b2-C3","skinUrl":"{{base}}/dl/skins/u0.png"}}]})");
    ASSERT_EQ(sign_in(0).exit_code, 0);
    std::string lines;
    for (int i = 0; i < 10; ++i)
        lines += R"({"id":)" + std::to_string(i) +
                 R"(,"command":"get_account_skin","args":{"userId":"id0"}})"
                 "\n";
    const fs::path input = home_.path() / "serve-in.jsonl";
    write_text(input, lines);
    server_->clear_log();
    // The requests come from a file, so the input ends after the tenth line. The program must
    // answer all of them before it exits with 0.
    CmdRun r = cmd({"--serve"}, input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream out(r.out);
    // Replies may arrive in any order, so they are gathered in sets. Ten equal images collapse to
    // one element, while the ids must stay ten different ones.
    std::set<std::string> replies;
    std::set<std::string> ids;
    for (std::string line; std::getline(out, line);) {
        auto reply = orvalis::json::parse(line);
        ASSERT_TRUE(reply) << line;
        ASSERT_TRUE(reply->string_at("ok")) << line;
        replies.insert(std::string(*reply->string_at("ok")));
        // The id is written back as JSON text because here it is a number; string_at() would not
        // fit it.
        ids.insert(orvalis::json::write_compact(*reply->get("id")));
    }
    EXPECT_EQ(ids.size(), 10u);
    ASSERT_EQ(replies.size(), 1u) << "every reply is the same image";
    EXPECT_TRUE(replies.begin()->starts_with("data:image/png;base64,"));
    // A texture's files are read and written one call at a time, the
    // network is not: while nothing is cached, calls at the same moment may
    // each download it. What they leave is one whole image with its tag...
    std::size_t unconditional = 0;
    for (const auto& req : server_->requests())
        if (req.path == "/dl/skins/u0.png" && !req.header("If-None-Match")) ++unconditional;
    // Each call sends exactly one request for the image, with or without a tag. At least one must
    // be without, as the cache starts empty; how many more there are depends on timing.
    EXPECT_EQ(server_->count("/dl/skins/u0.png"), 10u);
    EXPECT_GE(unconditional, 1u);
    EXPECT_EQ(read_all(data_ / "cache/skins/a1b2C3-skin.png"), png);
    EXPECT_TRUE(fs::exists(data_ / "cache/skins/a1b2C3-skin.etag"));
    // ...which the next call revalidates: one conditional request, no image
    // data, the same reply.
    write_text(input, R"({"id":"again","command":"get_account_skin","args":{"userId":"id0"}})"
                      "\n");
    server_->clear_log();
    // This is a new process, so the tag it sends can only come from the cache files on disk.
    CmdRun again = cmd({"--serve"}, input);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    auto reply = orvalis::json::parse(again.out.substr(0, again.out.find('\n')));
    ASSERT_TRUE(reply && reply->string_at("ok")) << again.out;
    EXPECT_EQ(std::string(*reply->string_at("ok")), *replies.begin());
    const auto asked = server_->requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, "/dl/skins/u0.png");
    EXPECT_TRUE(asked[0].header("If-None-Match"));
}

// prepare_launch through the real command table, against an installation laid
// out by hand as a sync leaves it: the Java program, the manifest, a natives
// jar and the auth agent.
void lay_minecraft_install(const fs::path& data) {
    // Takes the data directory as its argument and writes everything below it, so it must run
    // before the command that is to find the installation.
    orvalis::core::ClientIndex index;
    index.format_version = 1;
    index.client_id = "mc1";
    index.profile.name = "Classic";
    index.profile.runtime = "jre17";
    // The plan test expects the second number back as -Xms1024M. Its -Xmx4096M comes from the
    // memoryMb argument of the call and not from here.
    index.profile.jvm.memory = {2048, 1024, 8192};
    orvalis::core::VersionBlock v;
    v.id = "1.12.2";
    // Deliberately not the 17 of the runtime's name: the plan takes the Java path from the
    // profile's runtime and the major version from this field, and the test sees both.
    v.java_major = 8;
    v.main_class = "net.minecraft.launchwrapper.Launch";
    // This jar is named but not created. The plan lists it in the classpath all the same.
    v.client_jar.path = "versions/1.12.2/1.12.2.jar";
    v.asset_index.id = "1.12";
    // The placeholders are filled in by prepare_launch; the plan test expects the account's name
    // for the first and *** in place of the token.
    v.minecraft_arguments = "--username ${auth_player_name} --accessToken ${auth_access_token}";
    orvalis::core::Library natives;
    natives.name = natives.path = "libraries/lwjgl/natives.jar";
    natives.natives = orvalis::core::Natives{"natives-linux", {}};
    v.libraries = {natives};
    index.version = v;
    write_text(data / "instances/mc1/manifest.json", orvalis::core::manifest_json_bytes(index));
    // Written without an execute bit, as the tests prepare a launch but never start Java.
    write_text(data / "runtimes/jre17/bin/java", "#!/bin/sh\n");
    // The library lies in a subfolder of the jar, so the test can see that it is unpacked without
    // that folder.
    write_text(data / "libraries/lwjgl/natives.jar",
               orvalis::testing::build_archive(orvalis::testing::ArchiveFormat::Zip,
                                               {orvalis::testing::ArchiveItem::file("linux/liblwjgl.so", "so")}));
    // The pin written below holds the digest of this content, so changing the text means changing
    // the digest as well.
    write_text(data / "agents/authagent.jar", "agent");
    // The record a sync leaves when the configuration pins that agent: its
    // SHA-256, then its path.
    write_text(data / "config/agent-pin",
               "d4f0bc5a29de06b510f9aa428f1eedba926012b591fef7a518e776a7c9bd1824 agents/authagent.jar\n");
}

TEST_F(OrvalisCmdSignIn, PrepareLaunchNeedsAValidIdAndASignedInAccount) {
    lay_minecraft_install(data_);
    // An id with ../ would lead out of the instances folder, so it is refused by its characters,
    // before the missing account is noticed.
    CmdRun bad = cmd({"prepare_launch", R"({"clientId":"../mc1"})"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "недопустимый id клиента: \"../mc1\" (разрешены A-Za-z0-9_-)\n");
    // The installation is complete and the id valid, which leaves the missing account as the
    // reason for the refusal.
    CmdRun out = cmd({"prepare_launch", R"({"clientId":"mc1","memoryMb":4096})"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "нужен вход для запуска игры\n");
    EXPECT_FALSE(fs::exists(data_ / "instances/mc1/main/natives")) << "nothing is prepared without an account";
}

TEST_F(OrvalisCmdSignIn, KeyringPrepareLaunchAnswersThePlanWithTheTokenHidden) {
    if (!use_keyring()) GTEST_SKIP() << "runs only under scripts/test-keyring";
    lay_minecraft_install(data_);
    ASSERT_EQ(sign_in(0).exit_code, 0);
    CmdRun r = cmd({"prepare_launch", R"({"clientId":"mc1","memoryMb":4096})"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string d = data_.string();
    const std::string game = d + "/instances/mc1/main";
    // The whole plan is compared, order included: system properties, memory, classpath, then the
    // agent with the server's address. Libraries come before the client jar, and the natives jar
    // is in the classpath too. The account has a real token, so *** shows that it is hidden in the
    // printed plan.
    EXPECT_EQ(r.out,
              "{\"javaBin\":\"" + d +
                  "/runtimes/jre17/bin/java\",\"javaMajor\":8,\"jvmArgs\":[\"-Djava.library.path=" + game +
                  "/natives\",\"-Dminecraft.launcher.brand=tarvex\",\"-Dminecraft.launcher.version=0.3.1\","
                  "\"-Dfile.encoding=UTF-8\",\"-Dsun.stdout.encoding=UTF-8\",\"-Dsun.stderr.encoding=UTF-8\","
                  "\"-Dstdout.encoding=UTF-8\",\"-Dstderr.encoding=UTF-8\",\"-Dterminal.ansi=true\",\"-Xms1024M\","
                  "\"-Xmx4096M\",\"-cp\",\"" +
                  d + "/libraries/lwjgl/natives.jar:" + d + "/versions/1.12.2/1.12.2.jar\",\"-javaagent:" + d +
                  "/agents/authagent.jar=" + server_->api_base() + "/yggdrasil\"],\"classpath\":[\"" + d +
                  "/libraries/lwjgl/natives.jar\",\"" + d +
                  "/versions/1.12.2/1.12.2.jar\"],\"mainClass\":\"net.minecraft.launchwrapper.Launch\",\"gameArgs\":["
                  "\"--username\",\"u0\",\"--accessToken\",\"***\"],\"gameDir\":\"" +
                  game + "\",\"nativesDir\":\"" + game + "/natives\"}\n");
    // Preparing does more than describe the launch: the native library is already unpacked,
    // directly into the natives folder, by the time the plan is printed.
    EXPECT_EQ(read_all(data_ / "instances/mc1/main/natives/liblwjgl.so"), "so");
}

}  // namespace
