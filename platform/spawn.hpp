#pragma once

// The one way the launcher starts a child program (a game, the desktop's
// opener, its own restarted copy, an installer): the child inherits nothing
// but its three standard streams, and starts with an empty signal mask and
// every signal at its default, whatever the launcher or its libraries have
// opened, blocked or ignored.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvalis::platform {

// Where one standard stream of the child comes from.
struct ChildStream {
    enum class Kind {
        Inherit,  // the launcher's own stream of that number
        Null,     // /dev/null
        Fd,       // the given descriptor of the launcher
    };
    Kind kind = Kind::Inherit;
    int fd = -1;

    static ChildStream inherit() { return {}; }
    static ChildStream null() { return {Kind::Null, -1}; }
    static ChildStream from(int fd) { return {Kind::Fd, fd}; }
};

// Which process group and session the child belongs to.
enum class ChildGroup {
    Launcher,    // the launcher's own
    OwnGroup,    // a new process group led by the child (it can be ended as a group)
    OwnSession,  // a new session and group: no terminal, no hang-up or Ctrl+C of the launcher's
};

struct ChildSpec {
    std::filesystem::path program;
    std::vector<std::string> args;      // after argv[0]
    std::optional<std::string> argv0;   // argv[0]; the program's text when none
    bool search_path = false;           // a bare name is looked up on PATH
    std::filesystem::path working_dir;  // empty: the launcher's own
    // The whole environment as "NAME=value"; none: the launcher's own.
    std::optional<std::vector<std::string>> environment;
    ChildStream stdin_stream;
    ChildStream stdout_stream;
    ChildStream stderr_stream;
    ChildGroup group = ChildGroup::Launcher;
    // Descriptors of the launcher the child gets as 3, 4, … in this order
    // (without close-on-exec); every other one stays out.
    std::vector<int> inherited_fds;
};

// Starts the child and answers its pid; the caller reaps it. A failed exec
// (a missing program or working folder) is reported here, and no child is
// left behind. The error is the system's text ("No such file or directory
// (os error 2)"); a word holding a NUL is refused as an invalid argument.
std::expected<pid_t, std::string> spawn_child(const ChildSpec& spec);

}  // namespace orvalis::platform
