#include "security_text_win.h"

// After windows.h.
#include <sddl.h>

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

}  // namespace testenv
