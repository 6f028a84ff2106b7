// How the web views draw. Without a GPU, Mesa's software rasteriser does the
// compositor's GL work: the compositor then redraws the window's layers for
// every frame while anything moves, which keeps a core busy for a small
// animated tag. Drawn without compositing, a change costs the repaint of the
// part that changed, and only when it changes. With a GPU the compositor is
// the cheaper way, so it stays.
//
// Under WebDriver the views stay composited: the driver's screenshot waits
// for the view's next presentation, which a view drawn without compositing
// gives only when something in the page changes, so a still page never
// answers it. WEBKIT_DISABLE_COMPOSITING_MODE, WebKit's own switch, draws
// any view without compositing, under WebDriver too (the benchmarks draw so
// as the program does outside them).

#include "gtk/shell_impl.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace orvalis::shell {

bool drawn_in_software(const char* always_software, const std::filesystem::path& dri_dir) {
    if (always_software != nullptr && *always_software != '\0' && std::string_view(always_software) != "0" &&
        std::string_view(always_software) != "false")
        return true;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dri_dir, ec)) {
        if (!entry.path().filename().string().starts_with("renderD")) continue;
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        return false;
    }
    return true;
}

bool composites(const char* disable_compositing, bool automation, bool software) {
    const std::string_view off = disable_compositing != nullptr ? disable_compositing : "";
    if (!off.empty() && off != "0") return false;
    return automation || !software;
}

bool drawn_in_software() {
    static const bool software = drawn_in_software(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri");
    return software;
}

}  // namespace orvalis::shell
