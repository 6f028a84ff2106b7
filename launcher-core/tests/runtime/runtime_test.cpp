/*
 * Checks the helpers around installing a Java runtime: staging names, archive names, error and
 * progress texts, the path of the Java program and the platform an installed runtime was built
 * for. The first groups are pure text tables. The later ones build a small directory tree, open it
 * as a Root and ask again after each change, so the answers must come from the disk as it is at
 * that moment.
 */
#include "runtime/runtime.hpp"

#include "fsutil/root.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;

// The part after the last dot is replaced, so "jre-17.0.2" loses ".2". A dot at the very start
// begins no extension, and an id that already ends in ".staging" gets a second one, which keeps
// the staging name different from the id itself.
TEST(StagingName, TheLastExtensionBecomesStaging) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"jre-21", "jre-21.staging"},   {"jre-17.0.2", "jre-17.0.staging"},     {"jre.", "jre.staging"},
        {".hidden", ".hidden.staging"}, {"a.staging", "a.staging.staging"},     {".staging", ".staging.staging"},
        {"staging", "staging.staging"}, {"a.b.staging", "a.b.staging.staging"},
    };
    for (auto [id, name] : cases) EXPECT_EQ(staging_name(id), name) << id;
}

// Only "/" separates: a trailing slash leaves an empty segment, and a backslash is an ordinary
// character.
TEST(ArchiveSegment, TextAfterTheLastSlash) {
    const std::pair<std::string_view, std::string_view> cases[] = {{"runtimes/jre/linux.tar.gz", "linux.tar.gz"},
                                                                   {"jre.zip", "jre.zip"},
                                                                   {"a/b/", ""},
                                                                   {"", ""},
                                                                   {"a\\b.zip", "a\\b.zip"}};
    for (auto [archive, segment] : cases) EXPECT_EQ(archive_segment(archive), segment) << archive;
}

TEST(RuntimeErrorText, EachVariantHasItsText) {
    const std::pair<RuntimeError, std::string_view> cases[] = {
        {RuntimeError::NotInCatalog{"jre"}, "рантайм jre отсутствует в каталоге runtimes"},
        {RuntimeError::NoPlatform{"jre", "linux-x64"}, "у рантайма jre нет платформы linux-x64"},
        {NetError::cancelled(), "скачивание прервано"},
        {OsError::from_errno(ENOENT), "io: No such file or directory (os error 2)"},
        {RuntimeError::archive("x"), "архив рантайма повреждён: x"},
    };
    // Each text is checked twice, directly and after runtime_error_text has turned the error into
    // the type that error_text reads, so the conversion must not lose or add words.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.text(), text);
        EXPECT_EQ(error_text(runtime_error_text(error)), text);
    }
    EXPECT_EQ(reinstall_detail("jre-21"), "JRE jre-21: переустановка из архива");
    EXPECT_EQ(first_install_detail("jre-21"), "JRE jre-21: первая установка из архива");
}

TEST(JavaBinary, WindowsPrefersAJavawProgramThatIsARegularFile) {
    testing::TempDir dir;
    const Root runtime = Root::open(dir.path()).value();
    // The os name comes from the Windows descriptor, so the Windows rule runs on any host that can
    // create these files and links.
    const auto os = windows_x64().os;
    EXPECT_EQ(java_binary(runtime, os).text(), "bin/java.exe");
    fs::create_directories(dir / "bin/javaw.exe");
    // A directory has the right name but is not a regular file, so the answer stays java.exe,
    // which does not exist yet and is not required to.
    EXPECT_EQ(java_binary(runtime, os).text(), "bin/java.exe");
    fs::remove(dir / "bin/javaw.exe");
    fs::create_symlink(dir / "bin/java.exe", dir / "bin/javaw.exe");
    // Gives the link a regular file to point at; a check that followed links would now accept
    // javaw.exe.
    testing::write_file(dir / "bin/java.exe", "x");
    EXPECT_EQ(java_binary(runtime, os).text(), "bin/java.exe") << "a link at javaw.exe is not the program";
    fs::remove(dir / "bin/javaw.exe");
    testing::write_file(dir / "bin/javaw.exe", "x");
    EXPECT_EQ(java_binary(runtime, os).text(), "bin/javaw.exe");
    // A link on the way to it: not the program either.
    testing::write_file(dir / "real-bin/javaw.exe", "x");
    // The real bin must go before a link can take its name. The file behind the new link is
    // regular, so only the linked directory on the path can cause the refusal.
    fs::remove_all(dir / "bin");
    fs::create_directory_symlink(dir / "real-bin", dir / "bin");
    EXPECT_EQ(java_binary(runtime, os).text(), "bin/java.exe");
}

TEST(JavaBinary, OtherSystemsUseBinJavaUnchecked) {
    testing::TempDir dir;
    const Root runtime = Root::open(dir.path()).value();
    // A tempting javaw.exe is present, yet the other systems answer bin/java without looking for
    // either file.
    testing::write_file(dir / "bin/javaw.exe", "x");
    EXPECT_EQ(java_binary(runtime, current_platform().os).text(), "bin/java");
    EXPECT_EQ(java_binary(runtime, "osx").text(), "bin/java");
    EXPECT_EQ(plain_java_binary("windows").text(), "bin/java.exe");
    EXPECT_EQ(plain_java_binary("linux").text(), "bin/java");
}

TEST(InstalledPlatform, OnlyAnAppleMacReadsTheIntelMarker) {
    const Platform mac_arm{"osx", "arm64"};
    const Platform windows = native_platform(windows_x64());
    const Platform linux = native_platform();
    struct Case {
        std::optional<std::string_view> marker;
        Platform native;
        Platform answer;
    };
    // The marker is trimmed before it is compared, as the spaces and line feed in the first case
    // show, but its case counts. Any other marker, or none, leaves the native platform.
    const Case cases[] = {
        {" macos-x64\n", mac_arm, Platform{"osx", "x64"}},
        {"macos-x64", mac_arm, Platform{"osx", "x64"}},
        {"macos-arm64", mac_arm, mac_arm},
        {"MACOS-x64", mac_arm, mac_arm},
        {std::nullopt, mac_arm, mac_arm},
        {"macos-x64", windows, windows},
        {std::nullopt, windows, windows},
        {"macos-x64", linux, linux},
        {"windows-x64", linux, linux},
    };
    for (const auto& c : cases) {
        // A new directory for each case keeps the marker of one case from being read in the next.
        testing::TempDir dir;
        if (c.marker) testing::write_file(dir / ".platform", *c.marker);
        EXPECT_EQ(installed_platform(Root::open(dir.path()).value(), c.native), c.answer)
            << c.marker.value_or("(none)") << c.native.os;
    }
}

}  // namespace
}  // namespace orvalis::core
