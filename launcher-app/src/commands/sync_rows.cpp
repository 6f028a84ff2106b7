/*
 * Supplies the commands that check a client's files and the one that cancels that work. Both
 * checks go through run_pipeline and differ in the depth they ask for and in what they reply.
 * Cancelling shares no call with them: it reaches the work through the client's flag in the shared
 * state.
 */
#include "commands/rows.hpp"
#include "index/writer.hpp"
#include "pipeline/sync.hpp"

namespace orvalis::app {

namespace {

CommandResult sync_body(AppState& state, const std::string& client_id) {
    // The quick check replies with the client's index; the counts of the outcome are not passed
    // on.
    auto outcome = run_pipeline(state, client_id, core::CheckDepth::Quick);
    if (!outcome) return error_reply(outcome.error());
    return core::client_index_value(outcome->index);
}

CommandResult verify_body(AppState& state, const std::string& client_id) {
    // The full check replies with counts instead, for example {"checked":120,"repaired":2}.
    auto outcome = run_pipeline(state, client_id, core::CheckDepth::Full);
    if (!outcome) return error_reply(outcome.error());
    json::Map counts;
    counts.set("checked", json::Value(outcome->checked));
    counts.set("repaired", json::Value(outcome->repaired));
    return json::Value(std::move(counts));
}

}  // namespace

std::vector<Command> sync_commands() {
    return {
        {"sync_and_verify", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args([state = ctx.state](const std::string& id) { return sync_body(*state, id); },
                              a.text("clientId"));
         }},
        {"verify_files_full", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args([state = ctx.state](const std::string& id) { return verify_body(*state, id); },
                              a.text("clientId"));
         }},
        {"cancel_sync", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args(
                 [state = ctx.state](const std::string& id) -> CommandResult {
                     // This only raises the flag and does not wait, so the null reply doesn't mean
                     // that the work has stopped.
                     state->cancel_flags.of(id)->store(true);
                     return json::Value();
                 },
                 a.text("clientId"));
         }},
    };
}

}  // namespace orvalis::app
