/*
 * Pins down the rules behind the WebView2 setup with tables of inputs and expected results,
 * without running an installer or opening a dialog. The first tests cover pure text and number
 * rules: exit codes, file names, sizes and the setup mode. The last one feeds a dialog
 * notification and a prepared progress state to the callback, then checks both the action it
 * returns and the cancel request it leaves in that state. User-visible Russian texts are compared
 * in full, so a change of wording must be made here as well.
 */
#include "windows_setup/ensure.hpp"
#include "windows_setup/installer.hpp"
#include "windows_setup/progress.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace orvalis::app {
namespace {

// A code with a known meaning shows only its hexadecimal form after the reason. Other codes come
// first as a signed 32-bit decimal: 0x80004005 is 2147500037 unsigned, and less 2^32 that gives
// -2147467259.
TEST(InstallerExitText, NamedCodesAndOthersWithEightUppercaseHexDigits) {
    const std::pair<std::uint32_t, std::string_view> cases[] = {
        {0x80070005u, "недостаточно прав, код 0x80070005"},
        {0x8007000Eu, "недостаточно памяти, код 0x8007000E"},
        {0x80040828u, "рантайм уже установлен, но не найден в реестре, код 0x80040828"},
        {0x80070032u, "эта версия Windows не поддерживается, код 0x80070032"},
        {0x800704C7u, "отменено в запросе прав администратора, код 0x800704C7"},
        {0x80072EE7u, "нет связи с серверами Microsoft, код 0x80072EE7"},
        {0x80072EFDu, "нет связи с серверами Microsoft, код 0x80072EFD"},
        {0x80072EFEu, "нет связи с серверами Microsoft, код 0x80072EFE"},
        {0x80072F78u, "нет связи с серверами Microsoft, код 0x80072F78"},
        {0x80072F8Fu, "нет связи с серверами Microsoft, код 0x80072F8F"},
        {1, "код 1 (0x00000001)"},
        {5, "код 5 (0x00000005)"},
        {143, "код 143 (0x0000008F)"},
        {0x80004005u, "код -2147467259 (0x80004005)"},
        {0xFFFFFFFFu, "код -1 (0xFFFFFFFF)"},
        {0x7FFFFFFFu, "код 2147483647 (0x7FFFFFFF)"},
    };
    for (auto [code, text] : cases) EXPECT_EQ(installer_exit_text(code), text) << code;
}

// The name is what follows the last slash, and an empty remainder falls back to a fixed name. The
// partial name swaps only the last extension, so a.tar.gz gives a.tar.part, while the leading dot
// of .hidden does not start an extension.
TEST(InstallerNames, FileNameFromTheUrlAndThePartialName) {
    const std::pair<std::string_view, std::string_view> names[] = {
        {"webview2/MicrosoftEdgeWebView2RuntimeInstallerX64.exe", "MicrosoftEdgeWebView2RuntimeInstallerX64.exe"},
        {"webview2/", "webview2-offline.exe"},
        {"", "webview2-offline.exe"},
        {"setup.exe", "setup.exe"},
        {"a/b/..", ".."},
    };
    for (auto [url, name] : names) EXPECT_EQ(installer_file_name(url), name) << url;
    const std::pair<std::string_view, std::string_view> parts[] = {
        {"webview2-offline.exe", "webview2-offline.part"},
        {"setup", "setup.part"},
        {"a.tar.gz", "a.tar.part"},
        {".hidden", ".hidden.part"},
        {"name.", "name.part"},
    };
    for (auto [name, part] : parts) EXPECT_EQ(part_file_name(name), part) << name;
}

// 5000000 / 1048576 is about 4.77 and must give 4; one byte short of a mebibyte gives 0.
TEST(SizeInMib, WholeMebibytesRoundedDown) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {5000000, 4}, {1048575, 0}, {1048576, 1}, {0, 0}, {10485760, 10}};
    for (auto [bytes, mib] : cases) EXPECT_EQ(whole_mib(bytes), mib) << bytes;
}

// Matching is exact in case and spacing: "Fail" and "offline " count as Forced. Unset, empty and
// the lone byte 0xFF, which is not valid UTF-8, all mean Normal.
TEST(SetupModes, OnlyExactValuesAreNamedModes) {
    const std::pair<std::optional<std::string>, SetupMode::Kind> cases[] = {
        {std::nullopt, SetupMode::Kind::Normal}, {"", SetupMode::Kind::Normal},   {"\xff", SetupMode::Kind::Normal},
        {"offline", SetupMode::Kind::Offline},   {"fail", SetupMode::Kind::Fail}, {"Fail", SetupMode::Kind::Forced},
        {"offline ", SetupMode::Kind::Forced},   {"1", SetupMode::Kind::Forced},
    };
    for (const auto& [value, kind] : cases) {
        // The lookup is passed in as a callback, so each case supplies its value directly, and the
        // name asked for is checked too.
        auto mode = read_setup_mode([&](std::string_view name) -> std::optional<std::string> {
            EXPECT_EQ(name, "TARVEX_WEBVIEW2_SETUP");
            return value;
        });
        EXPECT_EQ(mode.kind, kind) << value.value_or("(unset)");
    }
}

// Plain values that a table row can hold; the defaults describe a running, cancellable install of
// unknown size.
struct ProgressState {
    std::uint64_t done = 0, total = 0;
    bool finished = false, cancellable = true;
};

// Each case gets a fresh object, so a cancel request set by one row cannot reach the next.
// cancel_requested is not copied in and starts at its own default.
std::shared_ptr<InstallProgress> make(const ProgressState& s) {
    auto p = std::make_shared<InstallProgress>();
    p->done = s.done;
    p->total = s.total;
    p->finished = s.finished;
    p->cancellable = s.cancellable;
    return p;
}

TEST(ProgressDialogCallback, ReactsToEachNotification) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The last field is the state expected after the call, not an input.
    struct Case {
        std::string_view what;
        ProgressState state;
        DialogNotification n;
        DialogAction action;
        bool cancel_requested;
    };
    // Position runs from 0 to 1000: 5242880 * 1000 / 10485760 is 500, and 30 of 10 is capped at
    // 1000. In the row beyond 64 bits, a product held at kMax and divided by kMax gives 1, where a
    // wrapped product would give 0. Once finished, the timer asks only for a click on cancel, and
    // that click then closes the dialog without requesting a cancel.
    const Case cases[] = {
        {"created, known total", {0, 10, false, true}, DialogNotification::Created, {.set_range = true}, false},
        {"created, no total", {0, 0, false, true}, DialogNotification::Created, {.start_marquee = true}, false},
        {"timer halfway",
         {5242880, 10485760, false, true},
         DialogNotification::Timer,
         {.position = 500, .content = "Скачано 5 МБ из 10 МБ"},
         false},
        {"timer past the total",
         {30, 10, false, true},
         DialogNotification::Timer,
         {.position = 1000, .content = "Скачано 0 МБ из 0 МБ"},
         false},
        {"timer, product beyond 64 bits",
         {kMax / 2, kMax, false, true},
         DialogNotification::Timer,
         {.position = 1, .content = "Скачано 8796093022207 МБ из 17592186044415 МБ"},
         false},
        {"timer, no total", {100, 0, false, true}, DialogNotification::Timer, {}, false},
        {"timer, finished", {10, 10, true, true}, DialogNotification::Timer, {.click_cancel = true}, false},
        {"cancel while running", {1, 10, false, true}, DialogNotification::CancelClicked, {}, true},
        {"cancel, not cancellable",
         {1, 10, false, false},
         DialogNotification::CancelClicked,
         {.keep_open = true},
         false},
        {"cancel after finished", {10, 10, true, true}, DialogNotification::CancelClicked, {}, false},
    };
    for (const auto& c : cases) {
        auto p = make(c.state);
        // Fields a row leaves out keep their defaults, so this also fails when the callback asks
        // for something extra.
        EXPECT_EQ(progress_dialog_callback(c.n, *p), c.action) << c.what;
        EXPECT_EQ(p->cancel_requested.load(), c.cancel_requested) << c.what;
    }
}

}  // namespace
}  // namespace orvalis::app
