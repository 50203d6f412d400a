// The owner and DACL of an open entry, as the system holds them, turned into plain data.
#include <windows.h>
// aclapi.h and sddl.h need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <cstdint>
#include <memory>

#include "platform/file_trust.h"
#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/wide_win.h"

namespace file_trust {
namespace {

// Deleter for the buffers the SID and security calls hand back from LocalAlloc, so each is freed
// on every return path.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// A null SID or a failed conversion gives "", which account_text shows as nobody and examine
// treats as an untrusted owner.
std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
  std::unique_ptr<void, LocalFreer> owned(text);
  return wide::to_utf8(text);
}

// Room for a token's user: a SID is at most 68 bytes.
struct TokenUserBuffer {
  // Aligned for TOKEN_USER so the bytes can be read through that type; the SID the structure
  // points to lands in the same buffer after it.
  alignas(TOKEN_USER) std::array<std::uint8_t, 256> bytes{};
};

// GetSecurityInfo returns its status directly rather than through GetLastError, so that status is
// turned into the shared error type here.
IoError status_error(DWORD status) { return IoError{os_error::file_kind(status), os_error::text(status)}; }

// Only these four types take rights away; every other type is treated as allowing.
bool denies(BYTE type) {
  return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
         type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

}  // namespace

std::string account_text(std::string_view sid) {
  if (sid.empty()) return "nobody";
  PSID binary = nullptr;
  if (!ConvertStringSidToSidW(wide::to_utf16(sid).c_str(), &binary)) return std::string(sid);
  std::unique_ptr<void, LocalFreer> owned(binary);
  std::array<wchar_t, 256> name{}, domain{};
  DWORD name_length = static_cast<DWORD>(name.size()), domain_length = static_cast<DWORD>(domain.size());
  SID_NAME_USE use{};
  // The buffers hold 256 characters; a longer name or domain makes the lookup fail, and the bare
  // SID is shown.
  if (!LookupAccountSidW(nullptr, binary, name.data(), &name_length, domain.data(), &domain_length, &use))
    return std::string(sid);
  // Accounts the system names with no domain are shown by name alone.
  std::wstring full =
      domain_length > 0 ? std::wstring(domain.data()) + L"\\" + name.data() : std::wstring(name.data());
  return wide::to_utf8(full) + " (" + std::string(sid) + ")";
}

std::string own_account() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  TokenUserBuffer buffer;
  DWORD length = 0;
  // A user entry too large for the buffer fails the call, so the account comes back empty.
  if (!GetTokenInformation(token.get(), TokenUser, buffer.bytes.data(), static_cast<DWORD>(buffer.bytes.size()),
                           &length))
    return {};
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.bytes.data())->User.Sid);
}

Result<Facts> read_facts(void* handle) {
  Facts facts;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::unexpected(os_error::last_file_error());
  facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.names = info.nNumberOfLinks;

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The owner and DACL pointers point into descriptor, so descriptor must stay alive until both
  // have been copied out below.
  DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                 &owner, nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return std::unexpected(status_error(status));
  std::unique_ptr<void, LocalFreer> owned(descriptor);
  facts.security.owner = sid_text(owner);
  if (!dacl) return facts;  // a NULL DACL

  ACL_SIZE_INFORMATION size{};
  // AceCount bounds the loop, so GetAce is asked only for entries that exist.
  if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation))
    return std::unexpected(os_error::last_file_error());
  std::vector<Ace> aces;
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) return std::unexpected(os_error::last_file_error());
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    // AceFlags carries the inherit flags that examine tests; the mask is filled in next.
    Ace ace{!denies(header->AceType), header->AceFlags, 0, {}};
    // Every allowing and denying type starts with the mask; the plain and callback types follow it
    // with the SID.
    ace.mask = static_cast<const ACCESS_ALLOWED_ACE*>(raw)->Mask;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE ||
        header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE || header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE) {
      // SidStart is the first DWORD of the SID that follows the mask, so its address is the SID's
      // address.
      ace.sid = sid_text(const_cast<DWORD*>(&static_cast<const ACCESS_ALLOWED_ACE*>(raw)->SidStart));
    }
    // Any other type names its account elsewhere: an allowing one counts as another account's.
    aces.push_back(std::move(ace));
  }
  facts.security.dacl = std::move(aces);
  return facts;
}

}  // namespace file_trust
