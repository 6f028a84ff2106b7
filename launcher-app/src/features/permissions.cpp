/*
 * Copies the valid session's user permissions into a set; without such a session the set is empty.
 */
#include "features/permissions.hpp"

#include "auth/session.hpp"

namespace orvalis::app {

core::PermissionSet user_permissions(AppState& state) {
    auto session = valid_session(state);
    if (!session) return {};
    return core::PermissionSet(session->user.permissions.begin(), session->user.permissions.end());
}

}  // namespace orvalis::app
