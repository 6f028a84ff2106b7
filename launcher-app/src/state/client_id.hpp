#pragma once

// The rule every client id from outside must pass before it names a folder,
// and its one refusal text, shared by the launch, the launch plan, the sync
// and the support archive.

#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kInvalidClientIdFormat = "недопустимый id клиента: {} (разрешены A-Za-z0-9_-)";

// 1 to 64 characters, each one of A-Z, a-z, 0-9, "_" and "-".
bool is_valid_client_id(std::string_view id);
// The refusal, with the id quoted (between double quotes, with backslash
// escapes), so that a space, a quote or a control character in it shows.
std::string invalid_client_id_text(std::string_view id);

}  // namespace orvalis::app
