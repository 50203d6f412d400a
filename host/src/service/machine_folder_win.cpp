#include <windows.h>
// aclapi.h and sddl.h need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "paths.h"
#include "platform/fileio.h"
#include "platform/wide_win.h"
#include "service/machine_folder_win.h"
#include "service/service_status.h"
#include "service/setup.h"

namespace service {
namespace {

// The folder holds host.json, whose device secret and password hash are the computer's login
// secrets: SYSTEM and the administrators only, for the folder and all it holds. Signed-in users may
// only pass through the folder and the folders in it, to reach the IPC ticket that is theirs.
constexpr wchar_t FOLDER_SDDL[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x100020;;;AU)";
// The copied host.json, the same rights without the passage for users.
constexpr wchar_t SETTINGS_SDDL[] = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Sets the owner and the protected DACL that the SDDL text gives.
bool protect(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  bool done = GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) &&
              GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
              SetNamedSecurityInfoW(wide::to_utf16(path).data(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                        PROTECTED_DACL_SECURITY_INFORMATION,
                                    owner, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(descriptor);
  return done;
}

// Anyone else may have put the file there before the folder was protected.
bool owned_by_system_or_admins(const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide::to_utf16(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool trusted = owner && (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  LocalFree(descriptor);
  return trusted;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(wide::to_utf16(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

void prepare_machine_folder() {
  std::string folder = machine_data_dir();
  if (fileio::create_dirs(folder)) protect(folder, FOLDER_SDDL);

  std::string settings = folder + "\\host.json";
  if (exists(settings) && !owned_by_system_or_admins(settings)) {
    // Kept for whoever wants to see it, but never used: it would give the service someone's identity
    // and password.
    std::wstring untrusted = wide::to_utf16(folder + "\\host.untrusted.json");
    if (!MoveFileExW(wide::to_utf16(settings).c_str(), untrusted.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileW(wide::to_utf16(settings).c_str());
    }
  }
  // An existing machine host.json is the service's own identity: never replaced.
  if (exists(settings)) return;
  // The installing user's own folder, not QUORVANE_DATA_DIR: the settings of this computer's host.
  auto roaming = paths::roaming_app_data();
  if (!roaming) return;
  std::string user_settings = *roaming + "\\Quorvane\\host.json";
  if (!exists(user_settings)) return;
  if (CopyFileW(wide::to_utf16(user_settings).c_str(), wide::to_utf16(settings).c_str(), TRUE)) {
    protect(settings, SETTINGS_SDDL);
  }
  log_step("copied this computer's ID and settings for the service");
}

}  // namespace service
