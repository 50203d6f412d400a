#include <windows.h>
// aclapi.h and sddl.h need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <stdexcept>

#include "platform/wide_win.h"
#include "security_text_win.h"
#include "testenv.h"

namespace testenv {

void unset_var(std::string_view name) { SetEnvironmentVariableW(wide::to_utf16(name).c_str(), nullptr); }

std::string protection(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    throw std::runtime_error("could not read a test file's DACL");
  }
  LocalMemory owned_descriptor(descriptor);
  std::string text = dacl_text(descriptor);
  if (text == "no text") throw std::runtime_error("could not write a test file's DACL as text");
  return text;
}

void set_unusual_protection(const std::filesystem::path& path) {
  // Everyone may do everything, and nothing is inherited from the folder: no new file looks so.
  LocalMemory owned = descriptor_of_sddl("D:P(A;;FA;;;WD)");
  if (!owned) throw std::runtime_error("could not make a DACL");
  PSECURITY_DESCRIPTOR descriptor = owned.get();
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring name = path.wstring();
  if (SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            dacl, nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("could not set a test file's DACL");
  }
}

void block_replacing(const std::filesystem::path& path) {
  write_bytes(path, "read-only");
  if (!SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)) {
    throw std::runtime_error("could not make a test file read-only");
  }
}

void allow_replacing(const std::filesystem::path& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace testenv
