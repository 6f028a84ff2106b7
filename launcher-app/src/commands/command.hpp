#pragma once

// One row of the command table and the named-argument rules every command
// follows.
//
// A row names the command, says whether it runs at once on the window thread
// (Short) or as a task whose work goes to the blocking pool (Task), and has a
// `prepare` function that reads the named arguments and answers the work to
// run, or the argument error. Nothing of a command runs before all its
// arguments have been read:
//
//     Command{"set_settings", CommandKind::Short, [](const CommandContext& ctx, const CommandArgs& a) {
//         return with_args(
//             [state = ctx.state](std::string id, std::uint32_t mb) { return reply(set_settings(*state, id, mb)); },
//             a.text("clientId"), a.u32("memoryMb"));
//     }}

#include "errors/errors.hpp"
#include "host/shell.hpp"
#include "json/value.hpp"
#include "state/app_state.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvalis::app {

// A command's answer: the reply value (null when there is nothing to say) or the error text.
using CommandResult = std::expected<json::Value, std::string>;

enum class CommandKind {
    Short,  // runs at once on the window thread
    Task,   // arguments read in a task, work on the blocking pool
};

// What the shell hands every command besides its arguments. Bodies copy the
// members they use into their work; the shell outlives every command.
struct CommandContext {
    std::shared_ptr<AppState> state{};
    std::shared_ptr<Shell> shell{};
};

inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingKey = "command {} missing required key {}";
inline constexpr std::string_view kBytesPayload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";

// A call whose arguments came as raw bytes instead of a JSON value.
struct BytesPayload {
    std::string bytes;
};

// The arguments of one call, as the shell delivers them.
using CallArgs = std::variant<json::Value, BytesPayload>;

// The named arguments of one call: the members of its JSON object, by camelCase key.
// Required kinds refuse an absent key (or arguments that are not an object)
// with kMissingKey, and every key of a bytes payload with kBytesPayload;
// every kind refuses a value of the wrong JSON type with the reader's
// description; optional kinds read an absent key or null, and any key of a
// bytes payload, as none.
// It refers to the call's arguments and lives only while `prepare` runs.
class CommandArgs {
public:
    template <class T>
    using Arg = std::expected<T, std::string>;

    CommandArgs(std::string_view command, const json::Value& args) : command_(command), args_(&args) {}
    CommandArgs(std::string_view command, const CallArgs& args)
        : command_(command), args_(std::get_if<json::Value>(&args)) {}

    Arg<std::string> text(std::string_view key) const;
    Arg<std::optional<std::string>> optional_text(std::string_view key) const;
    Arg<std::uint32_t> u32(std::string_view key) const;
    Arg<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
    Arg<std::optional<bool>> optional_bool(std::string_view key) const;
    Arg<std::vector<std::string>> text_list(std::string_view key) const;
    Arg<std::map<std::string, bool>> bool_object(std::string_view key) const;

    std::string_view command() const { return command_; }

private:
    const json::Value* member(std::string_view key) const;
    std::string missing(std::string_view key) const;

    std::string_view command_;
    const json::Value* args_;  // null for a bytes payload
};

// The work of a call whose arguments have been read.
using CommandWork = std::function<CommandResult()>;
using PreparedCommand = std::expected<CommandWork, std::string>;

struct Command {
    std::string_view name;
    CommandKind kind;
    std::function<PreparedCommand(const CommandContext&, const CommandArgs&)> prepare;
};

// The first failing argument, in the order given, or the work that calls
// `body` with the argument values.
template <class Body, class... A>
PreparedCommand with_args(Body body, std::expected<A, std::string>... args) {
    std::optional<std::string> error;
    ((error || args.has_value() || (error = args.error(), true)), ...);
    if (error) return std::unexpected(std::move(*error));
    return CommandWork(
        [body = std::move(body), ... values = std::move(*args)]() mutable -> CommandResult { return body(values...); });
}

// The answer of a body whose work failed: the error's text.
std::unexpected<std::string> error_reply(const core::CoreError& e);

// Replies from the bodies' own result types.
CommandResult reply(std::expected<json::Value, core::CoreError> r);
CommandResult reply(std::expected<void, core::CoreError> r);
CommandResult reply(const std::vector<std::string>& texts);
CommandResult reply(std::expected<std::vector<std::string>, core::CoreError> r);

}  // namespace orvalis::app
