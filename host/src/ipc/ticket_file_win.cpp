#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <array>
#include <memory>

#include "ipc/ticket.h"
#include "ipc/ticket_file.h"
#include "platform/file_trust.h"
#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/read_handle_win.h"
#include "platform/wide_win.h"
#include "platform/wts_win.h"

namespace ipc::ticket_file {

namespace {
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
template <class T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;

// A ticket is a few dozen bytes; anything large is not one.
constexpr DWORD MAX_TICKET_BYTES = 4096;

// Room for a token's user: a SID is at most 68 bytes.
struct TokenUserBuffer {
  alignas(TOKEN_USER) std::array<std::uint8_t, 256> bytes{};
};

// The token's user, inside buffer; null on failure.
PSID token_user(HANDLE token, TokenUserBuffer& buffer) {
  DWORD length = 0;
  if (!GetTokenInformation(token, TokenUser, buffer.bytes.data(), static_cast<DWORD>(buffer.bytes.size()), &length))
    return nullptr;
  return reinterpret_cast<TOKEN_USER*>(buffer.bytes.data())->User.Sid;
}

}  // namespace

std::uint32_t own_session_id() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return 0;
  return session;
}

std::optional<std::string> signed_in_user_sid(std::uint32_t session) {
  HANDLE raw = nullptr;
  // Fails while nobody is signed in, at the sign-in screen for instance.
  if (!wts::query_user_token(session, &raw)) return std::nullopt;
  UniqueHandle token(raw);
  TokenUserBuffer buffer;
  PSID user = token_user(token.get(), buffer);
  token.close();
  LPWSTR text = nullptr;
  if (!user || !ConvertSidToStringSidW(user, &text)) return std::nullopt;
  LocalPtr<wchar_t> owned(text);
  return wide::to_utf8(text);
}

bool write_protected(const std::string& path, const std::string& sid, const std::string& contents) {
  const std::wstring wide = wide::to_utf16(path);
  {
    // Opened as itself and deleted through that handle: a link goes, what it leads to stays.
    UniqueHandle old(CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (old.valid() &&
        !SetFileInformationByHandle(old.get(), FileDispositionInfo, &disposition, sizeof disposition))
      return false;
  }
  std::wstring sddl = wide::to_utf16(ticket_sddl(sid));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  LocalPtr<void> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // New or nothing: whatever took the name since is not written through.
  UniqueHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return false;
  DWORD written = 0;
  if (!WriteFile(file.get(), contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) ||
      written != contents.size())
    return false;
  return file.close();
}

Result<std::string> read_trusted(const std::string& path) {
  // The owner is checked on the handle that is then read, so the file cannot be swapped in between.
  UniqueHandle file(CreateFileW(wide::to_utf16(path).c_str(), GENERIC_READ | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(os_error::last_file_error());
  auto facts = file_trust::read_facts(file.get());
  if (!facts) return io_error(ErrorKind::PermissionDenied, facts.error().text);
  switch (file_trust::judge(facts->security, false, file_trust::own_account())) {
    case file_trust::Verdict::OtherOwner:
      return io_error(ErrorKind::PermissionDenied, "the ticket's owner is not SYSTEM, the administrators or this user");
    case file_trust::Verdict::OthersMayChange:
      return io_error(ErrorKind::PermissionDenied, "other users can change the ticket");
    case file_trust::Verdict::Trusted:
      break;
  }
  auto text = read_at_most(file.get(), MAX_TICKET_BYTES);
  if (!text) return std::unexpected(text.error());
  if (text->size() > MAX_TICKET_BYTES) return io_error(ErrorKind::InvalidData, "the ticket is too large");
  return std::move(*text);
}

}  // namespace ipc::ticket_file
