#include "instance/desktop_entry.hpp"
#include "instance/temp_folder.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orvalis::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(DesktopEntry, ExecQuotesThePathAndLeavesTheFieldCodeBare) {
    struct Case {
        std::string path;
        std::string exec;
    } cases[] = {
        {"/opt/Orvalis/orvalis", R"("/opt/Orvalis/orvalis" %u)"},
        {"/home/a b/Игры/orvalis", R"("/home/a b/Игры/orvalis" %u)"},
        // Inside the quotes " ` $ and \ take a backslash; the string rule then doubles every backslash.
        {R"(/home/a"b/orvalis)", R"("/home/a\\"b/orvalis" %u)"},
        {"/home/a`b/$HOME/orvalis", R"("/home/a\\`b/\\$HOME/orvalis" %u)"},
        {R"(/home/a\b/orvalis)", R"("/home/a\\\\b/orvalis" %u)"},
        // A literal % is doubled so that it is no field code.
        {"/home/100%u/orvalis", R"("/home/100%%u/orvalis" %u)"},
        {"/opt/a=b;c/orvalis", R"("/opt/a=b;c/orvalis" %u)"},
    };
    for (const auto& c : cases) {
        auto exec = exec_line_value(c.path);
        ASSERT_TRUE(exec) << c.path << ": " << exec.error();
        EXPECT_EQ(*exec, c.exec) << c.path;
    }
    for (const std::string bad : {"/home/a\nb/orvalis", "/home/a\tb/orvalis", "/home/\xff/orvalis"}) {
        EXPECT_FALSE(exec_line_value(bad)) << bad;
    }
}

TEST(DesktopEntry, TheEntryNamesTheSchemeHandler) {
    const std::vector<std::string> schemes{"orvalis"};
    auto text = desktop_entry_text("Orvalis", "/opt/my games/orvalis", schemes);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Orvalis\n"
              "Exec=\"/opt/my games/orvalis\" %u\n"
              "Terminal=false\n"
              "MimeType=x-scheme-handler/orvalis;\n");
}

TEST(DesktopEntry, RegistrationWritesIntoTheUsersApplicationsFolder) {
    TempDir dir;
    const std::vector<std::string> schemes{"orvalis"};
    struct Case {
        std::map<std::string, std::string> vars;
        std::optional<fs::path> folder;
    } cases[] = {
        {{{"XDG_DATA_HOME", (dir / "data").string()}, {"HOME", (dir / "home").string()}}, dir / "data/applications"},
        {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", (dir / "home2").string()}}, dir / "home2/.local/share/applications"},
        {{{"HOME", (dir / "home3").string()}}, dir / "home3/.local/share/applications"},
        {{{"HOME", "relative"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto env = env_of(c.vars);
        EXPECT_EQ(applications_folder(env), c.folder);
        auto done = register_url_schemes("com.x.launcher", "Orvalis", "/opt/orvalis", schemes, env);
        if (!c.folder) {
            EXPECT_FALSE(done);
            continue;
        }
        ASSERT_TRUE(done) << done.error();
        const fs::path entry = *c.folder / "com.x.launcher.desktop";
        const std::string text = testing::read_file_text(entry);
        EXPECT_NE(text.find("\nMimeType=x-scheme-handler/orvalis;\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nExec=\"/opt/orvalis\" %u\n"), std::string::npos) << text;
        // Only the entry is left: no temporary file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(*c.folder), fs::directory_iterator()), 1);
    }
    // Written again at every start, replacing the old entry.
    const auto env = env_of({{"XDG_DATA_HOME", (dir / "data").string()}});
    ASSERT_TRUE(register_url_schemes("com.x.launcher", "Orvalis", "/new/place/orvalis", schemes, env));
    EXPECT_NE(testing::read_file_text(dir / "data/applications/com.x.launcher.desktop").find("/new/place/orvalis"),
              std::string::npos);
}

TEST(DesktopEntry, AFolderThatCannotBeWrittenIsAnError) {
    TempDir dir;
    testing::write_file(dir / "data/applications", "a file where the folder should be");
    const std::vector<std::string> schemes{"orvalis"};
    EXPECT_FALSE(register_url_schemes("com.x.launcher", "Orvalis", "/opt/orvalis", schemes,
                                      env_of({{"XDG_DATA_HOME", (dir / "data").string()}})));
    EXPECT_FALSE(register_url_schemes("com.x.launcher", "Orvalis", "/opt/a\nb", schemes,
                                      env_of({{"XDG_DATA_HOME", (dir / "data2").string()}})));
    EXPECT_FALSE(fs::exists(dir / "data2/applications/com.x.launcher.desktop"));
}

TEST(TempFolder, InsideMeansEveryComponentOfTheFolderLeadsThePath) {
    struct Case {
        fs::path path, folder;
        bool inside;
    } cases[] = {
        {"/tmp/orvalis", "/tmp", true},
        {"/tmp/a/b/orvalis", "/tmp/", true},
        {"/tmp/./orvalis", "/tmp", true},
        {"/tmpfoo/orvalis", "/tmp", false},
        {"/var/tmp/orvalis", "/tmp", false},
        {"/opt/orvalis", "/tmp", false},
        {"/TMP/orvalis", "/tmp", false},
        {"/tmp", "/tmp/x", false},
        {"/home/u/x/orvalis", "/home/u/x", true},
        {"/anything", "/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(lies_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(TempFolder, TheFolderIsTmpdirElseTmp) {
    EXPECT_EQ(system_temp_folder(env_of({{"TMPDIR", "/var/scratch"}})), fs::path("/var/scratch"));
    EXPECT_EQ(system_temp_folder(env_of({{"TMPDIR", ""}})), fs::path("/tmp"));
    EXPECT_EQ(system_temp_folder(env_of({})), fs::path("/tmp"));
}

}  // namespace
}  // namespace orvalis::shell
