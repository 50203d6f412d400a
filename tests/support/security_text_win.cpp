#include "security_text_win.h"

// After windows.h.
#include <sddl.h>

#include <cstdint>
#include <vector>

#include "platform/wide_win.h"

namespace testenv {

LocalMemory descriptor_of_sddl(const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide::to_utf16(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return nullptr;
  return LocalMemory(descriptor);
}

std::string dacl_text(PSECURITY_DESCRIPTOR descriptor) {
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text, nullptr))
    return "no text";
  LocalMemory owned(text);
  return wide::to_utf8(text);
}

std::string dacl_of_sddl(const std::string& sddl) {
  LocalMemory descriptor = descriptor_of_sddl(sddl);
  return descriptor ? dacl_text(descriptor.get()) : "not a descriptor";
}

std::string dacl_of_object(HANDLE object) {
  DWORD needed = 0;
  GetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<std::uint8_t> buffer(needed);
  if (needed == 0 ||
      !GetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed))
    return "not readable";
  return dacl_text(buffer.data());
}

}  // namespace testenv
