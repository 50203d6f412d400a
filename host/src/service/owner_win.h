#pragma once
// Whose files SYSTEM may rely on: another user can give a file none of these owners, since naming
// another owner takes the restore privilege.
#include <windows.h>

namespace service {

// SYSTEM, the administrators and, with own_user, the user this process runs as (SYSTEM for the
// service and its worker; under wine every file belongs to the one user).
bool trusted_owner(PSID owner, bool own_user);

}  // namespace service
