#pragma once
// What the ticket needs of the operating system: the session, the signed-in user, a file that only
// that user (besides SYSTEM and the administrators) may read, and a reading that trusts only a file
// that SYSTEM, the administrators or the reading user own. Natively the user is the process's own,
// the file has mode 0600, and root stands for SYSTEM.
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace ipc::ticket_file {

// The Windows session of this process; 0 when it cannot be found.
std::uint32_t own_session_id();
// The string form of the SID of the user signed in to the session; none without one.
std::optional<std::string> signed_in_user_sid(std::uint32_t session);
// Puts a new file holding contents at path, with the ticket's access rights for that user. Whatever
// had the name is removed itself (a link goes, what it leads to stays), and the new file is made
// exclusively, so nothing is ever written through a link.
bool write_protected(const std::string& path, const std::string& sid, const std::string& contents);
// The whole file's bytes, when its owner is trusted: another local user must not plant a ticket
// that sends the window, and what the user types into it, to a listener of theirs.
Result<std::string> read_trusted(const std::string& path);

}  // namespace ipc::ticket_file
