#include <windows.h>

#include "platform/wts_win.h"
#include "session/user_files.h"

namespace session {

UserToken::~UserToken() {
  if (handle_) CloseHandle(handle_);
}

std::optional<UserToken> console_user_token() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  HANDLE token = nullptr;
  // Fails (ERROR_NO_TOKEN) while nobody is signed in, at the sign-in screen for instance.
  if (!wts::query_user_token(session, &token)) return std::nullopt;
  return UserToken(token);
}

std::optional<Impersonation> Impersonation::begin(const UserToken& token) {
  if (!ImpersonateLoggedOnUser(token.get())) return std::nullopt;
  return Impersonation(true);
}

Impersonation::~Impersonation() {
  if (active_) RevertToSelf();
}

}  // namespace session
