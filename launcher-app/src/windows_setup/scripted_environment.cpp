/*
 * Plays a provisioning run from a JSON script: the parser turns the text into presence answers,
 * prompt answers, a cancel and an exit code, and the environment hands these out and reports what
 * it was asked. Two counters and a flag keep the place in the script from call to call, so the
 * order of calls decides the answers. Progress windows run on a timer loop over the shared
 * progress, and a scripted Cancel passes through the ordinary dialog callback.
 */
#include "windows_setup/scripted_environment.hpp"

#include "json/reader.hpp"
#include "windows_setup/ensure.hpp"

namespace orvalis::app {
namespace {

// A missing key or null gives an empty list, not an error. One item of another type refuses the
// whole list, so [true, 1] fails.
std::expected<std::vector<bool>, core::CoreError> booleans(const json::Value& doc, std::string_view key) {
    std::vector<bool> out;
    const json::Value* v = doc.get(key);
    if (v == nullptr || v->is_null()) return out;
    if (!v->is_array()) return core::failure("`" + std::string(key) + "` must be a list of booleans");
    for (const auto& item : v->as_array()) {
        if (!item.is_bool()) return core::failure("`" + std::string(key) + "` must be a list of booleans");
        out.push_back(item.as_bool());
    }
    return out;
}

}  // namespace

std::expected<Webview2Script, core::CoreError> parse_webview2_script(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!doc->is_object()) return core::failure(std::string("the script must be an object"));
    Webview2Script s;
    auto present = booleans(*doc, "present");
    if (!present) return std::unexpected(std::move(present.error()));
    auto answers = booleans(*doc, "answers");
    if (!answers) return std::unexpected(std::move(answers.error()));
    s.present = std::move(*present);
    s.answers = std::move(*answers);
    if (const json::Value* c = doc->get("cancel"); c != nullptr && !c->is_null()) {
        if (!c->is_string() || (c->as_string() != "download" && c->as_string() != "install"))
            return core::failure(std::string("`cancel` must be \"download\", \"install\" or null"));
        s.cancel = c->as_string();
    }
    if (const json::Value* e = doc->get("bootstrapperExit"); e != nullptr && !e->is_null()) {
        // The range is checked on the 64-bit value, before the cast to int could cut it: 255
        // passes, 256 and -1 fail.
        auto code = e->to_i64();
        if (!code || *code < 0 || *code > 255) return core::failure(std::string("`bootstrapperExit` must be 0 to 255"));
        s.bootstrapper_exit = static_cast<int>(*code);
    }
    return s;
}

ScriptedWebview2Environment::ScriptedWebview2Environment(Webview2Script script, Report report,
                                                         std::chrono::milliseconds tick)
    : script_(std::move(script)), report_(std::move(report)), tick_(tick) {}

bool ScriptedWebview2Environment::runtime_present() {
    const auto& p = script_.present;
    // Past the end the index stays on the last entry: [false, true] answers false, true, true. The
    // empty test comes first because size() - 1 would wrap around.
    const bool answer = p.empty() ? false : p[std::min(presence_asked_, p.size() - 1)];
    ++presence_asked_;
    report_(json::Map{{"presence", answer}});
    return answer;
}

bool ScriptedWebview2Environment::ask_yes_no(std::string_view text, PromptIcon icon) {
    // Unlike presence, the last answer does not repeat: with [true], the second question gets No.
    const bool answer = answers_given_ < script_.answers.size() && script_.answers[answers_given_];
    ++answers_given_;
    json::Record event;
    event.push_back("prompt", icon_name(icon));
    event.push_back("text", text);
    event.push_back("answer", answer);
    report_(event);
    return answer;
}

void ScriptedWebview2Environment::show_progress_dialog(std::string_view instruction, std::string_view content,
                                                       const std::shared_ptr<InstallProgress>& progress) {
    json::Record event;
    event.push_back("dialog", instruction);
    event.push_back("content", content);
    report_(event);
    const std::string_view kind = instruction == kDownloadInstruction ? "download" : "install";
    // An unset `cancel` equals neither kind, so nothing is pressed. The flag limits the press to
    // the first matching window; a later download runs on undisturbed.
    const bool press = !cancel_pressed_ && script_.cancel == kind;
    if (press) cancel_pressed_ = true;
    // The scripted click sets `cancel_requested` only while the operation is cancellable and not
    // finished. An empty function means that no click comes.
    run_progress_timer(*progress, tick_,
                       press ? std::function<void(InstallProgress&)>([](InstallProgress& p) {
                           (void)progress_dialog_callback(DialogNotification::CancelClicked, p);
                       })
                             : std::function<void(InstallProgress&)>());
}

void ScriptedWebview2Environment::open_url(std::string_view url) { report_(json::Map{{"open", url}}); }

std::string ScriptedWebview2Environment::bootstrapper() { return stand_in_bootstrapper(script_.bootstrapper_exit); }

}  // namespace orvalis::app
