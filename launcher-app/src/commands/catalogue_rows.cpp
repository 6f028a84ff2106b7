/*
 * Maps the instance, banner and profile commands to the catalogue functions, and their results to
 * JSON or an error text. The four instance commands first ask the state for the data folder, stop
 * with its error if that fails, and then work on the Root behind it. The banner and profile
 * commands pass the whole state on, since they also need the cache locks, the server addresses or
 * the session.
 */
#include "catalogue/banners.hpp"
#include "catalogue/instances.hpp"
#include "catalogue/showcase.hpp"
#include "commands/rows.hpp"

namespace orvalis::app {

std::vector<Command> catalogue_commands() {
    return {
        {"get_instance_info", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state]() -> CommandResult {
                 auto data = state->data();
                 if (!data) return error_reply(data.error());
                 // The first dereference opens the expected, the second reaches the Root behind
                 // the handle, which the local data holds for the whole call.
                 auto list = list_instances(**data);
                 if (!list) return error_reply(list.error());
                 return instances_json(*list);
             });
         }},
        {"get_stale_files", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args(
                 [state = ctx.state](const std::vector<std::string>& keep) -> CommandResult {
                     auto data = state->data();
                     if (!data) return error_reply(data.error());
                     auto report = build_stale_report(**data, keep);
                     if (!report) return error_reply(report.error());
                     return stale_report_json(*report);
                 },
                 a.text_list("keep"));
         }},
        {"cleanup_stale_files", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             // keep has to be sent: a missing key is an error, while an empty list is valid and
             // makes every instance stale, and so due for removal.
             return with_args(
                 [state = ctx.state](const std::vector<std::string>& keep) -> CommandResult {
                     auto data = state->data();
                     if (!data) return error_reply(data.error());
                     // The stale list is worked out anew from keep and the disk, so what is
                     // removed can differ from an earlier get_stale_files answer.
                     auto report = cleanup_stale_files(**data, keep);
                     if (!report) return error_reply(report.error());
                     return stale_report_json(*report);
                 },
                 a.text_list("keep"));
         }},
        {"delete_instance", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args(
                 [state = ctx.state](const std::string& id) -> CommandResult {
                     auto data = state->data();
                     if (!data) return error_reply(data.error());
                     // Success carries no value, so it is answered with null.
                     return reply(delete_instance_dir(**data, id));
                 },
                 a.text("clientId"));
         }},
        {"get_banner", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args(
                 [state = ctx.state](const std::string& id, const std::string& path) -> CommandResult {
                     auto url = get_banner_body(*state, id, path);
                     if (!url) return error_reply(url.error());
                     // Two outcomes without an image are kept apart: a refused path or a
                     // broken-off body is an error, while having no image at all is a null answer
                     // that the caller must expect.
                     return *url ? json::Value(std::move(**url)) : json::Value();
                 },
                 a.text("clientId"), a.text("path"));
         }},
        {"list_profiles", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs&) {
             return with_args([state = ctx.state]() -> CommandResult { return reply(list_profiles_body(*state)); });
         }},
    };
}

}  // namespace orvalis::app
