#include "instance/second_instance.hpp"

#include "url/url.hpp"

#include <algorithm>

namespace orvalis::shell {

std::optional<json::Value> DeepLinkPart::accept(std::span<const std::string> argv) {
    if (argv.size() != 2) return std::nullopt;
    auto url = core::parse_url(argv[1]);
    if (!url) return std::nullopt;
    if (std::find(schemes_.begin(), schemes_.end(), url->scheme) == schemes_.end()) return std::nullopt;
    std::string href = url->href();
    current_ = href;
    return json::Value(json::Array{json::Value(std::move(href))});
}

void on_second_instance(app::Shell& shell, app::EventSink& events, DeepLinkPart& links,
                        const DeepLinkHandler& handle_deep_links, const SecondStart& start) {
    if (auto payload = links.accept(start.argv)) events.emit(kNewUrlEvent, *payload);

    // The updater first: while it is open for a required update the main
    // window waits hidden, and a later start must not show it over the updater.
    std::shared_ptr<app::Window> window = shell.window(app::kUpdaterWindow);
    if (!window) window = shell.window(app::kBootWindow);
    if (!window) window = shell.window(app::kMainWindow);
    if (window) {
        (void)window->show();
        (void)window->unminimize();
        (void)window->focus();
    }

    if (handle_deep_links) handle_deep_links(start.argv);
}

}  // namespace orvalis::shell
