#pragma once

// What a file's permissions refuse, tested where the tests run as root
// (who is refused nothing): the check runs in a child process as the
// unprivileged user 65534, on folders given to that user first.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvalis::testing {

// Gives each of `trees` (and everything below them, links as themselves) to
// the unprivileged user, then runs `body` as that user in a child process
// and answers what it returned: empty when it passed, else what went wrong.
// Not run as root, `body` runs in this process as it is.
std::string as_unprivileged_user(const std::vector<std::filesystem::path>& trees,
                                 const std::function<std::string()>& body);

}  // namespace orvalis::testing
