/*
 * Starts a child with posix_spawn and joins the wanted standard streams to the caller by pipes.
 * The pipes are made first, then file actions put the child's ends on descriptors 0 to 2. After
 * the spawn the caller closes its copies of those ends, since a write end kept here would hide the
 * child's end of file.
 */
#include "spawn_args.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <array>

namespace orvalis::test {

namespace {

void close_all(const std::array<std::array<int, 2>, 3>& pipes) {
    for (const auto& p : pipes)
        for (int fd : p)
            if (fd >= 0) ::close(fd);
}

}  // namespace

PipedChild spawn_piped(const std::filesystem::path& binary, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const ChildStreams& streams) {
    const SpawnArgs spawn(binary, args, env);
    // Per child stream: {read end, write end}; the child gets the end it uses.
    std::array<std::array<int, 2>, 3> pipes{{{-1, -1}, {-1, -1}, {-1, -1}}};
    // An input file wins over a stdin pipe when both are asked for.
    const std::array<bool, 3> wanted{streams.in && !streams.input_file, streams.out, streams.err};
    for (int i = 0; i < 3; ++i) {
        // Close-on-exec keeps the original descriptors out of the child; the dup2 copies do not
        // inherit the flag. On failure, entries still -1 are skipped by close_all.
        if (wanted[i] && ::pipe2(pipes[i].data(), O_CLOEXEC) != 0) {
            close_all(pipes);
            return {};
        }
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (wanted[0]) posix_spawn_file_actions_adddup2(&fa, pipes[0][0], 0);
    if (streams.input_file) posix_spawn_file_actions_addopen(&fa, 0, streams.input_file->c_str(), O_RDONLY, 0);
    for (int i = 1; i < 3; ++i)
        if (wanted[i]) posix_spawn_file_actions_adddup2(&fa, pipes[i][1], i);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, spawn.path(), &fa, nullptr, spawn.argv(), spawn.envp());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        close_all(pipes);
        return {};
    }
    // The child's ends are its own now.
    for (int fd : {pipes[0][0], pipes[1][1], pipes[2][1]})
        if (fd >= 0) ::close(fd);
    return PipedChild{pid, pipes[0][1], pipes[1][0], pipes[2][0]};
}

}  // namespace orvalis::test
