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
//
// A composited view without a GPU would still have WebKit rasterise its
// layers through Mesa's software GL on painting threads of its own; under
// load that path has crashed the web process inside Mesa (the page then
// loads again, and a WebDriver session ends). Without a GPU the pages are
// painted on the processor, composited or not.

#include "gtk/shell_impl.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace orvalis::shell {
namespace {

// WebKit's own switch, read by every web process it starts.
constexpr const char* kCpuRendering = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

}  // namespace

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

bool paints_on_processor(const char* cpu_rendering, bool software) { return software && cpu_rendering == nullptr; }

void paint_on_processor_without_gpu() {
    if (paints_on_processor(std::getenv(kCpuRendering), drawn_in_software())) ::setenv(kCpuRendering, "1", 0);
}

bool drawn_in_software() {
    static const bool software = drawn_in_software(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri");
    return software;
}

}  // namespace orvalis::shell
