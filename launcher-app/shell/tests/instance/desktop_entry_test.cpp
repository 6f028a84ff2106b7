/*
 * Checks how a program registers itself on a Linux desktop as the handler of its URL scheme: the
 * entry text and its Exec escaping, the icon, the edit of mimeapps.list, and the test for running
 * out of a temporary folder. The text and path rules are tried as plain functions; other tests run
 * them together through register_url_schemes and read back the files it wrote. Variables come from
 * a table made by env_of instead of the process environment, and a fresh TempDir holds the files
 * of each test that writes some, so the tests share no state.
 */
#include "instance/desktop_entry.hpp"
#include "instance/temp_folder.hpp"

#include "instance/fake_env.hpp"
#include "testing/core_error.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace orvalis::shell {
namespace {

namespace fs = std::filesystem;
using testing::env_of;
using testing::TempDir;

// Three layers meet in one value: the doubled percent sign, the quotes with their backslashes, and
// the string rule on top. One backslash in the path becomes two inside the quotes and four in the
// file; a double quote becomes backslash-quote and then two backslashes and a quote. Spaces and
// non-ASCII letters differ here: a space forces quotes, Cyrillic letters alone do not.
TEST(DesktopEntry, ExecQuotesThePathOnlyWhenItHoldsAReservedCharacter) {
    struct Case {
        std::string path;
        std::string exec;
    } cases[] = {
        // Bare: xdg-open 1.1.3 cannot start a quoted program.
        {"/opt/Orvalis/orvalis", "/opt/Orvalis/orvalis %u"},
        {"/home/u/Игры/orvalis-0.3.1/orvalis", "/home/u/Игры/orvalis-0.3.1/orvalis %u"},
        {"/opt/a=b,c+d@e/orvalis", "/opt/a=b,c+d@e/orvalis %u"},
        // A literal % is doubled so that it is no field code, quoted or not.
        {"/home/100%u/orvalis", "/home/100%%u/orvalis %u"},
        {"/home/a b/Игры/orvalis", R"("/home/a b/Игры/orvalis" %u)"},
        // Inside the quotes " ` $ and \ take a backslash; the string rule then doubles every backslash.
        {R"(/home/a"b/orvalis)", R"("/home/a\\"b/orvalis" %u)"},
        {"/home/a`b/$HOME/orvalis", R"("/home/a\\`b/\\$HOME/orvalis" %u)"},
        {R"(/home/a\b/orvalis)", R"("/home/a\\\\b/orvalis" %u)"},
        {"/home/a b/100%/orvalis", R"("/home/a b/100%%/orvalis" %u)"},
        {"/opt/a=b;c/orvalis", R"("/opt/a=b;c/orvalis" %u)"},
        {"/opt/it's/orvalis", R"("/opt/it's/orvalis" %u)"},
        {"/opt/~u/orvalis", R"("/opt/~u/orvalis" %u)"},
        {"/opt/x(1)/orvalis", R"("/opt/x(1)/orvalis" %u)"},
        {"/opt/a#b/orvalis", R"("/opt/a#b/orvalis" %u)"},
        {"/opt/a*?<>|&/orvalis", R"("/opt/a*?<>|&/orvalis" %u)"},
    };
    for (const auto& c : cases) {
        // The result carries either the value or an error, so it has to be tested before it is
        // dereferenced; ASSERT ends the test where EXPECT would go on to read a missing value.
        auto exec = exec_line_value(c.path);
        ASSERT_TRUE(exec) << c.path << ": " << exec.error();
        EXPECT_EQ(*exec, c.exec) << c.path;
    }
    // Control characters and bytes that are not UTF-8 have no valid form in the entry, so the path
    // is refused rather than altered. An altered path would name another program.
    for (const std::string bad : {"/home/a\nb/orvalis", "/home/a\tb/orvalis", "/home/\xff/orvalis"}) {
        EXPECT_FALSE(exec_line_value(bad)) << bad;
    }
}

// The key=value lines of the entry's one group, in order.
std::vector<std::pair<std::string, std::string>> entry_keys(std::string_view text) {
    // Pairs in a vector rather than a map, so that a comparison also notices a changed order or a
    // key written twice.
    std::vector<std::pair<std::string, std::string>> keys;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // On a last line without a line break nl is npos, and substr then takes all that is left.
        const std::string_view line = text.substr(0, nl);
        // Cutting off the line together with its break is what ends the loop: the npos case must
        // remove the whole rest, since npos + 1 wraps to 0 and would remove nothing.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // The split is at the first equals sign, so a value may hold more of them. Nothing is
        // trimmed, which makes a stray space around the sign show up as a difference.
        const auto eq = line.find('=');
        // Lines with no equals sign, such as the group header and blanks, are dropped here;
        // callers that care about the header must check it themselves.
        if (eq != std::string_view::npos) keys.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return keys;
}

TEST(DesktopEntry, TheEntryNamesTheSchemeHandlerItsIconCategoryAndWindowClass) {
    const std::vector<std::string> schemes{"orvalis"};
    // The folder has a space so that the quoting of Exec is seen inside the whole entry. No
    // environment is passed at this level, so the path is quoted here and not replaced by a link.
    auto text = desktop_entry_text("Orvalis", "/opt/my games/orvalis", schemes, "com.x.launcher");
    ASSERT_TRUE(text) << text.error();
    // entry_keys skips the header, so its place as the very first line is checked on the raw text.
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\n")) << *text;
    const std::vector<std::pair<std::string, std::string>> want{
        {"Type", "Application"},
        {"Name", "Orvalis"},
        {"Exec", "\"/opt/my games/orvalis\" %u"},
        {"Terminal", "false"},
        {"MimeType", "x-scheme-handler/orvalis;"},
        // The icon installed into the user's hicolor theme under the identifier.
        {"Icon", "com.x.launcher"},
        {"Categories", "Game;"},
        // The class the windows carry, so that docks group them under the entry.
        {"StartupWMClass", "orvalis"},
    };
    // Equality covers order and count as well: an additional key in the entry fails this line
    // until it is added to the list above.
    EXPECT_EQ(entry_keys(*text), want) << *text;
}

// desktop-file-validate (desktop-file-utils, installed by scripts/install-deps)
// has nothing to say about the entry the registration writes.
TEST(DesktopEntry, TheWrittenEntryPassesDesktopFileValidate) {
    TempDir dir;
    const std::vector<std::string> schemes{"orvalis"};
    // Both folders are needed: the entry goes under the data folder and the default handler under
    // the config folder. With no HOME in the table there is no fallback that could hide a wrong
    // one.
    const auto env =
        env_of({{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}});
    // One path that can stand bare and one that cannot, because of its space. Both passes write
    // the same entry file, so the second also covers replacing it.
    for (const fs::path exe : {"/opt/Orvalis/orvalis", "/home/a b/Игры/orvalis"}) {
        ASSERT_TRUE(register_url_schemes("com.x.launcher", "Orvalis", exe, schemes, env));
        const fs::path entry = dir / "data/applications/com.x.launcher.desktop";
        const fs::path out = dir / "validate.txt";
        // Both output streams go to the file so that a failure can print the tool's own words. A
        // missing tool makes the shell return a nonzero status, so the test fails then instead of
        // passing unseen.
        const int rc =
            std::system(fmt::format("desktop-file-validate '{}' >'{}' 2>&1", entry.string(), out.string()).c_str());
        EXPECT_EQ(rc, 0) << exe << ": " << testing::read_file_text(out);
        // The status alone is not enough: the validator can print warnings and hints and still
        // exit with 0, so the output has to be empty too.
        EXPECT_EQ(testing::read_file_text(out), "") << exe;
    }
}

TEST(DesktopEntry, TheIconGoesIntoTheUsersHicolorTheme) {
    TempDir dir;
    struct Case {
        std::map<std::string, std::string> vars;
        // Empty when the variables give no usable folder. The same field then tells the loop that
        // installing has to fail.
        std::optional<fs::path> file;
    } cases[] = {
        {{{"XDG_DATA_HOME", (dir / "data").string()}, {"HOME", (dir / "home").string()}},
         dir / "data/icons/hicolor/256x256/apps/com.x.launcher.png"},
        {{{"HOME", (dir / "home").string()}}, dir / "home/.local/share/icons/hicolor/256x256/apps/com.x.launcher.png"},
        {{{"HOME", "relative"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto env = env_of(c.vars);
        // The location is checked apart from the writing, so a failure shows whether the path rule
        // or the file handling is at fault.
        EXPECT_EQ(icon_file("com.x.launcher", env), c.file);
        // The content is no real image: the bytes are stored as given, without a look at their
        // format.
        auto done = install_icon("com.x.launcher", "png bytes", env);
        if (!c.file) {
            EXPECT_FALSE(done);
            // Everything below dereferences the expected path, which this case does not have.
            continue;
        }
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(testing::read_file_text(*c.file), "png bytes");
        // A new image replaces the old one, with nothing left beside it.
        ASSERT_TRUE(install_icon("com.x.launcher", "new bytes", env));
        EXPECT_EQ(testing::read_file_text(*c.file), "new bytes");
        // Counts the folder's entries by walking from the first to the end iterator. One means
        // that only the icon is there, so whatever file the new image passed through on its way is
        // gone.
        EXPECT_EQ(std::distance(fs::directory_iterator(c.file->parent_path()), fs::directory_iterator()), 1);
    }
}

TEST(DesktopEntry, RegistrationWritesIntoTheUsersApplicationsFolder) {
    TempDir dir;
    const std::vector<std::string> schemes{"orvalis"};
    // The cases walk down the fallback: an absolute XDG_DATA_HOME wins, a relative one counts as
    // unset, then HOME with .local/share is used, and a relative or missing HOME leaves no folder
    // at all. Each usable case has a folder of its own, so that no entry from an earlier case can
    // satisfy a later one.
    struct Case {
        std::map<std::string, std::string> vars;
        std::optional<fs::path> folder;
    } cases[] = {
        {{{"XDG_DATA_HOME", (dir / "data").string()}, {"HOME", (dir / "home").string()}}, dir / "data/applications"},
        {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", (dir / "home2").string()}},
         dir / "home2/.local/share/applications"},
        {{{"HOME", (dir / "home3").string()}}, dir / "home3/.local/share/applications"},
        {{{"HOME", "relative"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto env = env_of(c.vars);
        EXPECT_EQ(applications_folder(env), c.folder);
        // No XDG_CONFIG_HOME is set in these cases, so the mimeapps.list part of the registration
        // relies on HOME as well.
        auto done = register_url_schemes("com.x.launcher", "Orvalis", "/opt/orvalis", schemes, env);
        if (!c.folder) {
            EXPECT_FALSE(done);
            continue;
        }
        ASSERT_TRUE(done) << done.error();
        const fs::path entry = *c.folder / "com.x.launcher.desktop";
        const std::string text = testing::read_file_text(entry);
        // The line breaks at both ends of the searched text tie it to one whole line; a longer
        // value or a key that merely ends the same way does not match.
        EXPECT_NE(text.find("\nMimeType=x-scheme-handler/orvalis;\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nExec=/opt/orvalis %u\n"), std::string::npos) << text;
        // Only the entry is left: no temporary file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(*c.folder), fs::directory_iterator()), 1);
    }
    // Written again at every start, replacing the old entry.
    const auto env =
        env_of({{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}});
    // The data folder is the one of the first case, so an entry naming /opt/orvalis is already
    // there. The program may have been moved since its last start, and the entry has to follow it.
    ASSERT_TRUE(register_url_schemes("com.x.launcher", "Orvalis", "/new/place/orvalis", schemes, env));
    EXPECT_NE(testing::read_file_text(dir / "data/applications/com.x.launcher.desktop").find("/new/place/orvalis"),
              std::string::npos);
}

TEST(DefaultHandler, OurLineLeadsTheGroupAndEveryOtherLineStays) {
    // The function takes full MIME types, whereas register_url_schemes takes bare schemes; the
    // prefix is therefore spelled out here.
    const std::vector<std::string> types{"x-scheme-handler/orvalis"};
    constexpr std::string_view kOurs = "x-scheme-handler/orvalis=com.x.launcher.desktop\n";
    // The edit is a pure function from old text to new text, which allows exact comparison. Two
    // cases mark the limits of what is removed: a key with spaces around it still counts as ours,
    // while x-scheme-handler/orvalisx, which only begins the same way, stays. The same key under
    // Added Associations stays too, since it belongs to another group.
    struct Case {
        std::string before, after;
    } cases[] = {
        {"", "[Default Applications]\n" + std::string(kOurs)},
        // No such group: it is added after a blank line; the rest stays.
        {"# mine\n[Added Associations]\ntext/plain=ed.desktop;\n",
         "# mine\n[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n" + std::string(kOurs)},
        {"[Added Associations]\ntext/plain=ed.desktop;",
         "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n" + std::string(kOurs)},
        // Another handler of the scheme gives way; other types, comments and blanks stay where they were.
        {"[Default Applications]\ntext/html=firefox.desktop\n# keep\nx-scheme-handler/orvalis=other.desktop;\n\n"
         "[Added Associations]\nx-scheme-handler/orvalis=other.desktop;\n",
         "[Default Applications]\n" + std::string(kOurs) +
             "text/html=firefox.desktop\n# keep\n\n[Added Associations]\nx-scheme-handler/orvalis=other.desktop;\n"},
        {"[Default Applications]\n  x-scheme-handler/orvalis = other.desktop\nx-scheme-handler/orvalisx=y.desktop\n",
         "[Default Applications]\n" + std::string(kOurs) + "x-scheme-handler/orvalisx=y.desktop\n"},
        // A second copy of the group loses its line too; ours goes into the first.
        {"[Default Applications]\na/b=c.desktop\n[Other]\nk=v\n[Default "
         "Applications]\nx-scheme-handler/orvalis=o.desktop\n",
         "[Default Applications]\n" + std::string(kOurs) + "a/b=c.desktop\n[Other]\nk=v\n[Default Applications]\n"},
        // Windows line ends are kept on the lines that are kept.
        {"[Default Applications]\r\ntext/html=f.desktop\r\n",
         "[Default Applications]\r\n" + std::string(kOurs) + "text/html=f.desktop\r\n"},
    };
    for (const auto& c : cases) {
        const std::string after = with_default_handler(c.before, types, "com.x.launcher.desktop");
        EXPECT_EQ(after, c.after) << c.before;
        // Written again at the next start, nothing changes.
        EXPECT_EQ(with_default_handler(after, types, "com.x.launcher.desktop"), after) << c.before;
    }
}

TEST(DefaultHandler, RegistrationWritesMimeappsOfTheConfigFolder) {
    TempDir dir;
    const std::vector<std::string> schemes{"orvalis"};
    // XDG_CONFIG_HOME follows the same rule as the data folder: absolute or ignored, then .config
    // under HOME. The last case has a data folder but no place for the list.
    struct Case {
        std::map<std::string, std::string> vars;
        std::optional<fs::path> list;
    } cases[] = {
        {{{"XDG_CONFIG_HOME", (dir / "c1").string()}, {"HOME", (dir / "h1").string()}}, dir / "c1/mimeapps.list"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", (dir / "h2").string()}}, dir / "h2/.config/mimeapps.list"},
        {{{"HOME", (dir / "h3").string()}}, dir / "h3/.config/mimeapps.list"},
        {{{"XDG_DATA_HOME", (dir / "d4").string()}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto env = env_of(c.vars);
        EXPECT_EQ(mimeapps_file(env), c.list);
        auto done = register_url_schemes("com.x.launcher", "Orvalis", "/opt/orvalis", schemes, env);
        // A place for the entry alone does not make a success; without a folder for the list the
        // whole registration reports failure.
        if (!c.list) {
            EXPECT_FALSE(done);
            continue;
        }
        ASSERT_TRUE(done) << done.error();
        // No list existed before, so the file has to consist of the new group and its one line.
        EXPECT_EQ(testing::read_file_text(*c.list),
                  "[Default Applications]\nx-scheme-handler/orvalis=com.x.launcher.desktop\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(c.list->parent_path()), fs::directory_iterator()), 1);
    }
}

TEST(DefaultHandler, ALinkedMimeappsStaysLinkedAndKeepsItsMode) {
    TempDir dir;
    const std::vector<std::string> schemes{"orvalis"};
    testing::write_file(dir / "dotfiles/mimeapps.list", "[Default Applications]\ntext/html=f.desktop\n");
    // Read and write for the owner only, which is narrower than the usual mode of a new file. A
    // replacement created with default permissions would be noticed below.
    fs::permissions(dir / "dotfiles/mimeapps.list", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dir / "config");
    // Some users keep their settings in another folder and link to them. Renaming a new file onto
    // the link's own path would turn the link into a plain file and leave the real list out of
    // date.
    fs::create_symlink(dir / "dotfiles/mimeapps.list", dir / "config/mimeapps.list");
    const auto env =
        env_of({{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}});
    ASSERT_TRUE(register_url_schemes("com.x.launcher", "Orvalis", "/opt/orvalis", schemes, env));
    EXPECT_TRUE(fs::is_symlink(dir / "config/mimeapps.list"));
    // Read through the target's path, not the link, to prove that the edit reached the real file
    // and kept the other handler.
    EXPECT_EQ(testing::read_file_text(dir / "dotfiles/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/orvalis=com.x.launcher.desktop\ntext/html=f.desktop\n");
    EXPECT_EQ(fs::status(dir / "dotfiles/mimeapps.list").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The target's folder is the one counted, since a temporary file for a linked list could be
    // left there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), fs::directory_iterator()), 1);
}

// The desktop's cache tool is not on this machine: a stand-in on PATH records
// how it was called; one that floods its streams and fails changes nothing.
TEST(DefaultHandler, TheApplicationsCacheIsRefreshedWhenTheToolIsOnPath) {
    TempDir dir;
    const std::vector<std::string> schemes{"orvalis"};
    // An empty script stands for a tool that is not installed. The others write each argument on
    // its own line to a file named after the script itself, which is how the test learns of the
    // call.
    struct Case {
        std::string script;
        bool ran;
    } cases[] = {
        {"#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n", true},
        {"#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nhead -c 300000 /dev/zero >&2\nhead -c 300000 /dev/zero\nexit "
         "3\n",
         true},
        {"", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new folder for each case, so that the record of an earlier run cannot pass for a call
        // in this one.
        const fs::path bin = dir / fmt::format("bin{}", ++n);
        fs::create_directories(bin);
        // The folder exists on PATH even in the case without a tool, so the search has to notice
        // the missing file and not a missing folder.
        if (!c.script.empty()) {
            testing::write_file(bin / "update-desktop-database", c.script);
            fs::permissions(bin / "update-desktop-database",
                            fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        }
        const fs::path data = dir / fmt::format("data{}", n);
        // The tool's folder sits between a relative entry and one that does not exist, so the
        // search has to get past the first to find it. The second script writes 300000 bytes to
        // each stream, far more than the 64 KiB a Linux pipe holds by default: a caller that piped
        // the output without reading it would hang here.
        const auto env = env_of({{"XDG_DATA_HOME", data.string()},
                                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                                 {"PATH", "relative:" + bin.string() + ":/nonexistent"}});
        ASSERT_TRUE(register_url_schemes("com.x.launcher", "Orvalis", "/opt/orvalis", schemes, env));
        // Looked up directly after the call, so the tool must have done its work by the time
        // registration returns. Its exit status of 3 in the second case has not turned the
        // registration into a failure.
        EXPECT_EQ(fs::exists(bin / "update-desktop-database.args"), c.ran);
        if (c.ran) {
            // One line means one argument: the applications folder, not the data folder above it.
            EXPECT_EQ(testing::read_file_text(bin / "update-desktop-database.args"),
                      (data / "applications").string() + "\n");
        }
    }
}

// xdg-open (xdg-utils 1.1.3) cannot start a quoted Exec and GIO reads a
// doubled % its own way: such a path is named through a plain link.
TEST(DesktopEntry, APathThatNeedsQuotingOrHoldsAPercentIsReachedThroughAPlainLink) {
    TempDir dir;
    const std::vector<std::string> schemes{"orvalis"};
    const auto env =
        env_of({{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}});
    // The link lies in a folder named by the identifier below the data folder and bears the
    // program's file name. It helps only while this path itself needs no quoting.
    const fs::path link = dir / "data/com.x.launcher/orvalis";
    // Three separate reasons for a link: a space, a percent sign that would have to be doubled,
    // and an apostrophe that would force quotes.
    for (const fs::path exe :
         {fs::path("/opt/my games/orvalis"), fs::path("/opt/100%/orvalis"), fs::path("/opt/it's/orvalis")}) {
        ASSERT_TRUE(register_url_schemes("com.x.launcher", "Orvalis", exe, schemes, env)) << exe;
        const std::string text = testing::read_file_text(dir / "data/applications/com.x.launcher.desktop");
        EXPECT_NE(text.find("\nExec=" + link.string() + " %u\n"), std::string::npos) << text;
        // All three programs use the same link path, so from the second pass on an existing link
        // has to be pointed at the new program.
        EXPECT_EQ(fs::read_symlink(link), exe);
        EXPECT_EQ(std::distance(fs::directory_iterator(link.parent_path()), fs::directory_iterator()), 1);
    }
    // A plain path is named as it is.
    ASSERT_TRUE(register_url_schemes("com.x.launcher", "Orvalis", "/opt/orvalis", schemes, env));
    EXPECT_NE(
        testing::read_file_text(dir / "data/applications/com.x.launcher.desktop").find("\nExec=/opt/orvalis %u\n"),
        std::string::npos);
    // With no plain folder for the link, the quoted form stays.
    const auto spaced =
        env_of({{"XDG_DATA_HOME", (dir / "my data").string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}});
    ASSERT_TRUE(register_url_schemes("com.x.launcher", "Orvalis", "/opt/my games/orvalis", schemes, spaced));
    // The space in the data folder would be part of the link's path, so a link would need quotes
    // just as the program does. Registration still succeeds and writes the quoted path.
    EXPECT_NE(testing::read_file_text(dir / "my data/applications/com.x.launcher.desktop")
                  .find(R"(Exec="/opt/my games/orvalis" %u)"),
              std::string::npos);
}

TEST(DesktopEntry, AFolderThatCannotBeWrittenIsAnError) {
    TempDir dir;
    // A plain file occupies the folder's name, so the folder can neither be created nor written
    // into. Unlike removed permissions, this also stops root.
    testing::write_file(dir / "data/applications", "a file where the folder should be");
    const std::vector<std::string> schemes{"orvalis"};
    EXPECT_FALSE(register_url_schemes("com.x.launcher", "Orvalis", "/opt/orvalis", schemes,
                                      env_of({{"XDG_DATA_HOME", (dir / "data").string()}})));
    // A line break cannot stand in an Exec value, so the call has to fail and leave no half-made
    // entry behind.
    EXPECT_FALSE(register_url_schemes("com.x.launcher", "Orvalis", "/opt/a\nb", schemes,
                                      env_of({{"XDG_DATA_HOME", (dir / "data2").string()}})));
    EXPECT_FALSE(fs::exists(dir / "data2/applications/com.x.launcher.desktop"));
}

TEST(TempFolder, InsideMeansEveryComponentOfTheFolderLeadsThePath) {
    // Paths are compared component by component, not as strings: /tmpfoo begins with the letters
    // of /tmp but is a different component. Dots and a trailing slash make no difference, upper
    // and lower case do, and a folder longer than the path cannot contain it.
    struct Case {
        fs::path path, folder;
        bool inside;
    } cases[] = {
        {"/tmp/orvalis", "/tmp", true},           {"/tmp/a/b/orvalis", "/tmp/", true},
        {"/tmp/./orvalis", "/tmp", true},         {"/tmpfoo/orvalis", "/tmp", false},
        {"/var/tmp/orvalis", "/tmp", false},      {"/opt/orvalis", "/tmp", false},
        {"/TMP/orvalis", "/tmp", false},          {"/tmp", "/tmp/x", false},
        {"/home/u/x/orvalis", "/home/u/x", true}, {"/anything", "/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(lies_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(TempFolder, LinksOnEitherSideAreFollowedBeforeComparing) {
    TempDir dir;
    fs::create_directories(dir / "real/sub");
    fs::create_directories(dir / "other");
    testing::write_file(dir / "real/sub/orvalis", "x");
    fs::create_directory_symlink(dir / "real", dir / "tmp-link");
    fs::create_symlink(dir / "real/sub/orvalis", dir / "other/orvalis-link");
    // In the first case tmp-link resolves to real, whose components lead real/sub/orvalis, so the
    // answer is true although the given texts differ. In the third the program is the linked side:
    // it is found in other but lives in real, and where it lives is what counts.
    struct Case {
        fs::path exe, folder;
        bool inside;
    } cases[] = {
        {dir / "real/sub/orvalis", dir / "tmp-link", true},
        {dir / "real/sub/orvalis", dir / "tmp-link/", true},
        {dir / "other/orvalis-link", dir / "real", true},
        {dir / "real/sub/orvalis", dir / "other", false},
        // Nothing to resolve: compared as given.
        {dir / "real/sub/orvalis", dir / "no-such-folder", false},
        {"/no/such/tmp/orvalis", "/no/such/tmp", true},
    };
    for (const auto& c : cases) EXPECT_EQ(runs_from(c.exe, c.folder), c.inside) << c.exe << " in " << c.folder;
}

TEST(TempFolder, TheFolderIsTmpdirElseTmp) {
    // The folder is taken from the variable as it is; it need not exist. An empty value counts as
    // unset.
    EXPECT_EQ(system_temp_folder(env_of({{"TMPDIR", "/var/scratch"}})), fs::path("/var/scratch"));
    EXPECT_EQ(system_temp_folder(env_of({{"TMPDIR", ""}})), fs::path("/tmp"));
    EXPECT_EQ(system_temp_folder(env_of({})), fs::path("/tmp"));
}

}  // namespace
}  // namespace orvalis::shell
