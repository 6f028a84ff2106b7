#pragma once

// The rule every client id from outside must pass before it names a folder.

#include <string>
#include <string_view>

namespace orvalis::app {

inline constexpr std::string_view kInvalidClientIdFormat = "недопустимый id клиента: {} (разрешены A-Za-z0-9_-)";

// 1 to 64 characters, each one of A-Z, a-z, 0-9, "_" and "-".
bool is_valid_client_id(std::string_view id);
// The refusal, with the id as given.
std::string invalid_client_id_text(std::string_view id);

}  // namespace orvalis::app
