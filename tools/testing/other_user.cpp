/*
 * Runs a test body without root's rights: when the process is root, it hands the given trees to
 * user 65534, forks, drops to that user in the child and brings the body's text back through a
 * pipe.
 */
#include "testing/other_user.hpp"

#include <fmt/format.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvalis::testing {

namespace {

constexpr uid_t kUser = 65534;

std::string give_away(const std::filesystem::path& tree) {
    // The iterator below does not visit the tree's own root. lchown changes a link itself, not its
    // target.
    if (::lchown(tree.c_str(), kUser, kUser) != 0)
        return fmt::format("lchown {}: {}", tree.string(), std::strerror(errno));
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (::lchown(it->path().c_str(), kUser, kUser) != 0)
            return fmt::format("lchown {}: {}", it->path().string(), std::strerror(errno));
    }
    return ec ? fmt::format("listing {}: {}", tree.string(), ec.message()) : std::string();
}

}  // namespace

std::string as_unprivileged_user(const std::vector<std::filesystem::path>& trees,
                                 const std::function<std::string()>& body) {
    // Without root the body runs in this process and the trees keep their owners.
    if (::geteuid() != 0) return body();
    for (const auto& tree : trees)
        if (auto failed = give_away(tree); !failed.empty()) return failed;
    int out[2];
    if (::pipe(out) != 0) return fmt::format("pipe: {}", std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) return fmt::format("fork: {}", std::strerror(errno));
    if (pid == 0) {
        ::close(out[0]);
        std::string answer;
        // Groups go first: once the user id is dropped, the process may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
            ::setresuid(kUser, kUser, kUser) != 0)
            answer = fmt::format("cannot become user {}: {}", kUser, std::strerror(errno));
        else answer = body();
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t n = ::write(out[1], answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string answer;
    char buf[4096];
    // Read to the end before waiting: a child with more text than the pipe holds would block in
    // write and never exit.
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Adds the raw wait status, so a crash before any output is not mistaken for an empty answer.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return answer + fmt::format(" (the child ended with {})", status);
    return answer;
}

}  // namespace orvalis::testing
