// Natively there is no signed-in Windows user: no token, and nobody to act as.
#include "session/user_files.h"

namespace session {

UserToken::~UserToken() = default;

std::optional<UserToken> console_user_token() { return std::nullopt; }

std::optional<Impersonation> Impersonation::begin(const UserToken&) { return std::nullopt; }

Impersonation::~Impersonation() = default;

}  // namespace session
