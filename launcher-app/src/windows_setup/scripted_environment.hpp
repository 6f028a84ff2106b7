#pragma once

// An environment that answers from a script and reports every question it
// was asked, for running the provisioning headless (orvalis-cmd's
// `webview2-setup` mode and tests).
//
// Script: {"present":[…],"answers":[…],"cancel":"download"|"install"|null,"bootstrapperExit":N}
//   present           successive presence answers, the last repeating; none means false
//   answers           successive Yes/No answers; a missing one is No
//   cancel            Cancel is pressed in the first progress window of that kind as soon as it shows
//   bootstrapperExit  the exit code of the stand-in bootstrapper (default 0)
//
// Events, one JSON value each: {"presence":B}, {"prompt":ICON,"text":T,"answer":B},
// {"dialog":INSTRUCTION,"content":TEXT}, {"open":URL}.

#include "errors/errors.hpp"
#include "json/value.hpp"
#include "windows_setup/environment.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::app {

struct Webview2Script {
    std::vector<bool> present;
    std::vector<bool> answers;
    std::optional<std::string> cancel;  // "download" or "install"
    int bootstrapper_exit = 0;
};

std::expected<Webview2Script, core::CoreError> parse_webview2_script(std::string_view text);

class ScriptedWebview2Environment final : public Webview2Environment {
public:
    using Report = std::function<void(const json::Value& event)>;

    ScriptedWebview2Environment(Webview2Script script, Report report,
                                std::chrono::milliseconds tick = std::chrono::milliseconds(50));

    bool runtime_present() override;
    bool ask_yes_no(std::string_view text, PromptIcon icon) override;
    void show_progress_dialog(std::string_view instruction, std::string_view content,
                              const std::shared_ptr<InstallProgress>& progress) override;
    void open_url(std::string_view url) override;
    std::string bootstrapper() override;

private:
    Webview2Script script_;
    Report report_;
    std::chrono::milliseconds tick_;
    std::size_t presence_asked_ = 0;
    std::size_t answers_given_ = 0;
    bool cancel_pressed_ = false;
};

}  // namespace orvalis::app
