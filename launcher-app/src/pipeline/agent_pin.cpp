/*
 * Keeps a one-line record of a jar's path and digest in the data folder, and resolves it to a jar
 * for the launch. Both the writer and the launch lookup go through read_agent_pin, so a malformed
 * record counts as none: the launch gets no jar, and the next remember_agent_pin writes the record
 * afresh.
 */
#include "pipeline/agent_pin.hpp"

#include "crypto/digest.hpp"
#include "fsutil/document.hpp"
#include "fsutil/fsutil.hpp"
#include "net/downloader.hpp"

#include <fmt/format.h>

namespace orvalis::app {
namespace {

constexpr std::uint64_t kPinLimit = 4096;
// The names a launch looks for, in its order.
constexpr std::string_view kAgentNames[] = {"agents/authagent.jar", "agents/authlib-injector.jar"};

}  // namespace

std::optional<AgentPin> read_agent_pin(const core::Root& data) {
    auto text = core::read_document(data, core::fixed_path(kAgentPinPath), kPinLimit);
    // Requiring the line end refuses a cut record, and guarantees that remove_suffix has a
    // character to take.
    if (!text || !text->ends_with('\n')) return std::nullopt;
    std::string_view line(*text);
    line.remove_suffix(1);
    // The first space splits the record, so a path may hold spaces itself: "<digest> agents/a
    // b.jar" gives the path "agents/a b.jar".
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    AgentPin pin{.path = std::string(line.substr(space + 1)), .sha256 = std::string(line.substr(0, space))};
    if (!core::is_sha256_hex(pin.sha256) || !core::checked_relative_path(pin.path)) return std::nullopt;
    return pin;
}

void remember_agent_pin(const core::Root& data, const AgentPin& pin) {
    // A sync that changes nothing writes nothing.
    if (const auto old = read_agent_pin(data); old && old->path == pin.path && old->sha256 == pin.sha256) return;
    const core::RelPath rel = core::fixed_path(kAgentPinPath);
    if (!data.make_dirs(*core::parent_of(rel))) return;
    (void)data.write_atomic(rel, fmt::format("{} {}\n", pin.sha256, pin.path));
}

void forget_agent_pin(const core::Root& data) {
    const core::RelPath rel = core::fixed_path(kAgentPinPath);
    if (auto at = data.info(rel); at && *at) (void)data.remove_file(rel);
}

std::optional<core::RelPath> pinned_agent_jar(const core::Root& data) {
    const auto pin = read_agent_pin(data);
    if (!pin) return std::nullopt;
    for (std::string_view name : kAgentNames) {
        // A pin for a path outside the two names matches neither and yields none.
        if (pin->path != name) continue;
        const core::RelPath rel = core::fixed_path(name);
        if (core::regular_file_with_sha256(data, rel, pin->sha256,
                                           core::SizeRule::at_most(core::kUnsizedDownloadLimit)))
            return rel;
    }
    return std::nullopt;
}

}  // namespace orvalis::app
