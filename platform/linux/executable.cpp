/*
 * Finds the path of the running binary through the /proc/self/exe link, which is read once: the
 * first result, path or error, is kept for later callers.
 */
#include "platform/executable.hpp"

#include "platform/linux/errno_text.hpp"

#include <unistd.h>
#include <cerrno>
#include <string_view>

namespace orvalis::platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::expected<std::filesystem::path, std::string> read_self_exe() {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::unexpected(detail::errno_text(errno));
        // readlink cuts a long path without an error, so a full buffer counts as cut: 256 bytes
        // out of 256 mean another try with 512.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    if (buf.ends_with(kDeletedSuffix)) return std::unexpected(detail::errno_text(ENOENT));
    return std::filesystem::path(std::move(buf));
}

}  // namespace

std::expected<std::filesystem::path, std::string> executable_path() {
    static const auto path = read_self_exe();
    return path;
}

}  // namespace orvalis::platform
