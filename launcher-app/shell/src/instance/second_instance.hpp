#pragma once

// What the running copy does with a later start's command line: the deep-link
// event for a lone link of the launcher's schemes, the window brought to the
// front, then the sign-in's own look at every argument.

#include "auth/deep_link.hpp"
#include "events/events.hpp"
#include "host/shell.hpp"
#include "instance/single_instance.hpp"
#include "json/value.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::shell {

// The shell event that carries opened links: a JSON array of URL texts.
inline constexpr std::string_view kNewUrlEvent = app::kDeepLinkEvent;

// The shell's deep-link part: the configured schemes and the last link it
// accepted (kept, read by nobody).
class DeepLinkPart {
public:
    explicit DeepLinkPart(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

    // For a command line of exactly two entries whose second parses as an
    // absolute URL of a configured scheme: that URL becomes the current link
    // and the event payload [href] is answered. None otherwise.
    std::optional<json::Value> accept(std::span<const std::string> argv);

    const std::optional<std::string>& current() const { return current_; }
    std::span<const std::string> schemes() const { return schemes_; }

private:
    std::vector<std::string> schemes_;
    std::optional<std::string> current_;
};

// Hands every argument, the program path included, to the sign-in.
using DeepLinkHandler = std::function<void(std::span<const std::string> argv)>;

// In this order: the event through `events` (native listeners run during the
// send), the window `updater`, else `boot`, else `main` shown, restored and focused (each
// failure ignored), then `handle_deep_links` with all of argv.
void on_second_instance(app::Shell& shell, app::EventSink& events, DeepLinkPart& links,
                        const DeepLinkHandler& handle_deep_links, const SecondStart& start);

}  // namespace orvalis::shell
