#pragma once

// The boxes start-up shows before any window exists: yes/no prompts, the
// progress window of a download or an installation, and a warning with OK.
// Each has no owner window and the caption "Orvalis", is modal, and returns
// when it has closed. GTK must be initialised on the calling thread.

#include "windows_setup/environment.hpp"
#include "windows_setup/progress.hpp"

#include <memory>
#include <string_view>

namespace orvalis::shell {

// Yes and No with the icon; true for Yes (closing the box is No).
bool ask_yes_no_box(std::string_view text, app::PromptIcon icon);

// The instruction in bold, the content text, a bar and Cancel, driven by
// `progress_dialog_callback` on a 200 ms timer until it closes the window.
void show_progress_box(std::string_view instruction, std::string_view content,
                       const std::shared_ptr<app::InstallProgress>& progress);

// A single OK with the warning icon, raised above other windows.
void show_warning_box(std::string_view text);

// The same with the error icon.
void show_error_box(std::string_view text);

}  // namespace orvalis::shell
