#pragma once

// The rows that each module contributes to the command table.

#include "commands/command.hpp"

#include <vector>

namespace orvalis::app {

// get_launcher_settings, set_launcher_settings, auto_memory, set_settings, get_pinned, toggle_pinned
std::vector<Command> launcher_settings_commands();
// open_external, open_game_dir
std::vector<Command> link_commands();
// get_config, list_regions, select_region
std::vector<Command> region_commands();
// collect_support, open_support_folder
std::vector<Command> support_commands();
// check_launcher_update, apply_launcher_update
std::vector<Command> update_commands();
// get_instance_info, get_stale_files, cleanup_stale_files, delete_instance, get_banner, list_profiles
std::vector<Command> catalogue_commands();
// app_exit, app_version, boot_finish, open_updater, restart_app, smoke_ping, kill_game
std::vector<Command> shell_commands();
// auth_start, auth_poll, auth_submit_code, auth_password_login, auth_mfa_send, auth_mfa_poll, auth_mfa_code,
// list_accounts, switch_account, remove_account, auth_logout, get_me, refresh_me, get_skin_textures,
// get_account_skin
std::vector<Command> auth_commands();
// get_features, set_features
std::vector<Command> feature_commands();
// sync_and_verify, verify_files_full, cancel_sync
std::vector<Command> sync_commands();
// prepare_launch, launch
std::vector<Command> launch_plan_commands();

}  // namespace orvalis::app
