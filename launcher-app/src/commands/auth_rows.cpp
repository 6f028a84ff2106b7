/*
 * Builds the table of sign-in and account commands, each row joining a name and a kind to a
 * function that prepares one call. That function reads the arguments by key and binds them to a
 * handler through with_args; the handler calls into the auth code and its result becomes a
 * CommandResult. Reading happens before the handler runs, so handlers receive plain strings and
 * deal with no argument errors.
 */
#include "auth/accounts.hpp"
#include "auth/login.hpp"
#include "auth/password.hpp"
#include "auth/skins.hpp"
#include "commands/rows.hpp"

namespace orvalis::app {

std::vector<Command> auth_commands() {
    using Args = const CommandArgs&;
    using Ctx = const CommandContext&;
    // Command names and argument keys are plain strings that the caller has to send exactly as
    // written. A key changed on one side only still compiles and then fails at run time as a
    // missing argument.
    return {
        {"auth_start", CommandKind::Task,
         [](Ctx ctx, Args) {
             // The handler captures its own copy of ctx.state and not ctx, which is only a
             // reference, so it doesn't depend on the context object still being there when it
             // runs. The other rows do the same.
             return with_args([state = ctx.state]() -> CommandResult { return reply(auth_start(*state)); });
         }},
        // The player's "Отмена" of the browser sign-in: no link is taken for it any more.
        {"auth_cancel", CommandKind::Short,
         [](Ctx ctx, Args) {
             return with_args([state = ctx.state]() -> CommandResult {
                 // Closing the gate is all that happens here: there are no arguments, no error of
                 // its own, and the answer is null.
                 state->sign_in_gate.closed();
                 return json::Value();
             });
         }},
        {"auth_poll", CommandKind::Task,
         [](Ctx ctx, Args a) {
             return with_args(
                 [state = ctx.state](const std::string& id) -> CommandResult { return reply(auth_poll(*state, id)); },
                 a.text("requestId"));
         }},
        {"auth_submit_code", CommandKind::Task,
         [](Ctx ctx, Args a) {
             return with_args(
                 [state = ctx.state](const std::string& code) -> CommandResult {
                     return reply(login_with_code(*state, code));
                 },
                 a.text("userCode"));
         }},
        {"auth_password_login", CommandKind::Task,
         [](Ctx ctx, Args a) {
             // The getters stand in the order of the handler's parameters. Both values are
             // strings, so swapping the two would still compile and would pass the password as the
             // user name.
             return with_args(
                 [state = ctx.state](const std::string& username, const std::string& password) -> CommandResult {
                     return reply(auth_password_login(*state, username, password));
                 },
                 a.text("username"), a.text("password"));
         }},
        {"auth_mfa_send", CommandKind::Task,
         [](Ctx ctx, Args a) {
             // The mfaToken ties this command to the two after it: this one adds a channel,
             // auth_mfa_poll asks with the token alone, and auth_mfa_code hands in a code with it.
             return with_args(
                 [state = ctx.state](const std::string& token, const std::string& channel) -> CommandResult {
                     return reply(auth_mfa_send(*state, token, channel));
                 },
                 a.text("mfaToken"), a.text("channel"));
         }},
        {"auth_mfa_poll", CommandKind::Task,
         [](Ctx ctx, Args a) {
             return with_args(
                 [state = ctx.state](const std::string& token) -> CommandResult {
                     return reply(auth_mfa_poll(*state, token));
                 },
                 a.text("mfaToken"));
         }},
        {"auth_mfa_code", CommandKind::Task,
         [](Ctx ctx, Args a) {
             return with_args(
                 [state = ctx.state](const std::string& token, const std::string& code) -> CommandResult {
                     return reply(auth_mfa_code(*state, token, code));
                 },
                 a.text("mfaToken"), a.text("code"));
         }},
        // The account list reads the credential store: never on the window thread.
        {"list_accounts", CommandKind::Task,
         [](Ctx ctx, Args) {
             return with_args([state = ctx.state]() -> CommandResult { return reply(list_accounts(*state)); });
         }},
        {"switch_account", CommandKind::Task,
         [](Ctx ctx, Args a) {
             // Switching and removing both name their account by userId, whereas auth_logout takes
             // no argument and works from the state alone.
             return with_args([state = ctx.state](
                                  const std::string& id) -> CommandResult { return reply(switch_account(*state, id)); },
                              a.text("userId"));
         }},
        {"remove_account", CommandKind::Task,
         [](Ctx ctx, Args a) {
             return with_args([state = ctx.state](
                                  const std::string& id) -> CommandResult { return reply(remove_account(*state, id)); },
                              a.text("userId"));
         }},
        {"auth_logout", CommandKind::Task,
         [](Ctx ctx, Args) {
             return with_args([state = ctx.state]() -> CommandResult { return reply(auth_logout(*state)); });
         }},
        {"get_me", CommandKind::Task,
         [](Ctx ctx, Args) {
             return with_args([state = ctx.state]() -> CommandResult { return reply(get_me(*state)); });
         }},
        {"refresh_me", CommandKind::Task,
         [](Ctx ctx, Args) {
             // Returned without reply, because the result of refresh_me already fits
             // CommandResult. The other auth calls in the table go through reply, which turns a
             // CoreError into text.
             return with_args([state = ctx.state]() -> CommandResult { return refresh_me(*state); });
         }},
        {"get_skin_textures", CommandKind::Task,
         [](Ctx ctx, Args) {
             return with_args([state = ctx.state]() -> CommandResult { return reply(get_skin_textures(*state)); });
         }},
        {"get_account_skin", CommandKind::Task,
         [](Ctx ctx, Args a) {
             // Unlike get_skin_textures, which is given the state alone, this command needs an
             // account id, and a call without userId fails before the handler is reached.
             return with_args(
                 [state = ctx.state](const std::string& id) -> CommandResult {
                     return reply(get_account_skin(*state, id));
                 },
                 a.text("userId"));
         }},
    };
}

}  // namespace orvalis::app
