/*
 * Decides whether a file's owner SID may be relied on. SYSTEM and the built-in Administrators
 * always count. The process's own user counts only when own_user is set, and it is found by
 * reading TokenUser from the current process token.
 */
#include "service/owner_win.h"

#include <array>
#include <cstdint>

#include "platform/handle_win.h"

namespace service {
namespace {

// Room for a token's user: a SID is at most 68 bytes.
struct TokenUserBuffer {
  // The alignment lets the bytes be read as a TOKEN_USER. 256 bytes holds that struct together
  // with a SID of the largest size.
  alignas(TOKEN_USER) std::array<std::uint8_t, 256> bytes{};
};

bool is_own_user(PSID owner) {
  HANDLE raw = nullptr;
  // Any failure to read the token means the owner is not treated as the own user.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueHandle token(raw);
  TokenUserBuffer buffer;
  DWORD length = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer.bytes.data(),
                           static_cast<DWORD>(buffer.bytes.size()), &length))
    return false;
  return EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.bytes.data())->User.Sid) != 0;
}

}  // namespace

bool trusted_owner(PSID owner, bool own_user) {
  if (!owner) return false;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid))
    return true;
  return own_user && is_own_user(owner);
}

}  // namespace service
