#pragma once
// The ways of the listener check that do not open the process: a standard user may not open a
// process of SYSTEM, such as the service's worker. Used when opening fails.
#include <cstdint>
#include <optional>
#include <string>

#include "service/file_identity.h"

namespace ipc::owner_win {

// The user from the terminal server's list of processes, which a standard user may read for the
// processes of its own session.
std::optional<std::string> listed_user(std::uint32_t pid);
// The program from the system's own record of the process's image.
std::optional<service::FileIdentity> listed_program(std::uint32_t pid);

}  // namespace ipc::owner_win
