#pragma once

// Hands a web address or a folder to the desktop's default handler (the
// browser, the file manager).

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvalis::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Starts the handler with `target` as its one and only argument, exactly
    // as given, without a command interpreter, and does not wait for it. The
    // error is the system's text for a handler that could not be started.
    virtual std::expected<void, std::string> open(std::string_view target) = 0;
};

// `xdg-open` looked up on PATH (or `program` when given), started through
// spawn_child; its standard streams are /dev/null, it inherits no other
// descriptor, and the child is reaped in the background.
std::unique_ptr<Opener> make_system_opener(std::string program = "xdg-open");

}  // namespace orvalis::platform
