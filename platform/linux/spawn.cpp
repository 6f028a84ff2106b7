/*
 * Starts a program with posix_spawn as a ChildSpec describes it and returns its pid or an error
 * text. spawn_child builds the argument and environment arrays, prepare fills in the file actions
 * and attributes, and the spawn uses both. The child runs the file actions in the order they were
 * added, so the order in prepare matters: standard streams, inherited descriptors, closing the
 * rest, working directory. Collecting the child's exit status is left to the caller.
 */
#include "platform/spawn.hpp"

#include "platform/linux/errno_text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace orvalis::platform {
namespace {

// Frees what posix_spawn needs on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    // Set only after the matching init succeeded, since prepare can return before either init or
    // between the two, and destroying an uninitialised object is undefined.
    bool actions_ready = false;
    bool attr_ready = false;
    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attr_ready) posix_spawnattr_destroy(&attr);
    }
};

// Returns 0 or an error number, as the posix_spawn functions do; errno is not used.
int add_stream(posix_spawn_file_actions_t& actions, const ChildStream& stream, int target) {
    switch (stream.kind) {
        case ChildStream::Kind::Inherit: return 0;
        case ChildStream::Kind::Null:
            return posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                    target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        case ChildStream::Kind::Fd:
            // glibc clears close-on-exec when the descriptor already has the
            // target number, so such a stream survives the exec too.
            return posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
    }
    return EINVAL;
}

int prepare(SpawnSetup& s, const ChildSpec& spec) {
    if (int rc = posix_spawn_file_actions_init(&s.actions); rc != 0) return rc;
    s.actions_ready = true;
    if (int rc = add_stream(s.actions, spec.stdin_stream, STDIN_FILENO); rc != 0) return rc;
    if (int rc = add_stream(s.actions, spec.stdout_stream, STDOUT_FILENO); rc != 0) return rc;
    if (int rc = add_stream(s.actions, spec.stderr_stream, STDERR_FILENO); rc != 0) return rc;
    // Handed on descriptors are first put out of the way of the numbers they
    // go to, so one never overwrites another before it is moved.
    const int first = 3;
    const int count = static_cast<int>(spec.inherited_fds.size());
    // With inherited_fds {5, 3}, parking starts at 6: 5 goes to 6 and 3 to 7, then 6 to 3 and 7 to
    // 4. Moving 5 straight to 3 would have lost the old 3.
    int parking = first + count;
    for (int fd : spec.inherited_fds) parking = std::max(parking, fd + 1);
    for (int i = 0; i < count; ++i)
        if (int rc = posix_spawn_file_actions_adddup2(&s.actions, spec.inherited_fds[i], parking + i); rc != 0)
            return rc;
    // Source and target always differ here, so dup2 makes a copy without close-on-exec. The parked
    // numbers lie at or above first + count and are closed with the rest.
    for (int i = 0; i < count; ++i)
        if (int rc = posix_spawn_file_actions_adddup2(&s.actions, parking + i, first + i); rc != 0) return rc;
    // Whatever a library opened without close-on-exec (GLib, the keyring,
    // curl's random source) stays out of the child.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, first + count); rc != 0) return rc;
    // The exec comes after this change, so a relative program path with a slash is resolved in the
    // new directory.
    if (!spec.working_dir.empty()) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&s.actions, spec.working_dir.c_str()); rc != 0) return rc;
    }

    if (int rc = posix_spawnattr_init(&s.attr); rc != 0) return rc;
    s.attr_ready = true;
    // Ignored signals and the blocked mask survive an exec, so both are reset for the child.
    // SIGKILL and SIGSTOP are left out because their action cannot be changed.
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigset_t none;
    sigemptyset(&none);
    if (int rc = posix_spawnattr_setsigdefault(&s.attr, &all); rc != 0) return rc;
    if (int rc = posix_spawnattr_setsigmask(&s.attr, &none); rc != 0) return rc;
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // OwnGroup and OwnSession both make the child's pid its group id, which
    // ChildProcess::kill_group relies on when it signals -pid.
    switch (spec.group) {
        case ChildGroup::Launcher: break;
        case ChildGroup::OwnGroup:
            flags |= POSIX_SPAWN_SETPGROUP;
            if (int rc = posix_spawnattr_setpgroup(&s.attr, 0); rc != 0) return rc;
            break;
        case ChildGroup::OwnSession: flags |= POSIX_SPAWN_SETSID; break;
    }
    return posix_spawnattr_setflags(&s.attr, flags);
}

bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The result points into `words`, which must outlive it and stay unchanged; the closing null marks
// the end of the array for exec.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    out.reserve(words.size() + 1);
    for (auto& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::expected<pid_t, std::string> spawn_child(const ChildSpec& spec) {
    // A C string would silently cut such a word short.
    if (holds_nul(spec.program.native()) || holds_nul(spec.working_dir.native()) ||
        (spec.argv0 && holds_nul(*spec.argv0)) || std::ranges::any_of(spec.args, holds_nul) ||
        (spec.environment && std::ranges::any_of(*spec.environment, holds_nul)))
        return std::unexpected(detail::errno_text(EINVAL));

    std::vector<std::string> words;
    words.reserve(spec.args.size() + 1);
    words.push_back(spec.argv0 ? *spec.argv0 : spec.program.string());
    words.insert(words.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv = pointers(words);
    std::vector<std::string> env_words;
    std::vector<char*> envp;
    // An environment that is set but empty starts the child with no variables, while an absent one
    // passes on this process's own.
    if (spec.environment) {
        env_words = *spec.environment;
        envp = pointers(env_words);
    }
    char** env = spec.environment ? envp.data() : environ;

    SpawnSetup setup;
    if (int rc = prepare(setup, spec); rc != 0) return std::unexpected(detail::errno_text(rc));
    pid_t pid = -1;
    // glibc reports a failed exec as the return value, so a failed start
    // leaves no child behind.
    const int rc = spec.search_path
                       ? ::posix_spawnp(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(), env)
                       : ::posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(), env);
    if (rc != 0) return std::unexpected(detail::errno_text(rc));
    return pid;
}

}  // namespace orvalis::platform
