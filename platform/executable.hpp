#pragma once

// The path of the running executable.

#include <expected>
#include <filesystem>
#include <string>

namespace orvalis::platform {

// The running executable's path as the system named it when the program
// first asked, kept for the whole run: a self-update renames the running
// file to its old copy, after which the system's own answer names that copy,
// while the update, the clean-up and the restart all mean the original path.
// Programs call it first thing at start-up. The error is the system's text;
// a file the system reports as deleted counts as no path.
std::expected<std::filesystem::path, std::string> executable_path();

}  // namespace orvalis::platform
