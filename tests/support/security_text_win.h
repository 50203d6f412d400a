#pragma once
// Security descriptors as the tests compare them: made from SDDL text and read back as text, the
// way the system itself writes them.
#include <windows.h>

#include <memory>
#include <string>

namespace testenv {

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// The descriptor the SDDL text makes; null when it is not one.
LocalMemory descriptor_of_sddl(const std::string& sddl);
// The descriptor's DACL as SDDL text, or "no text".
std::string dacl_text(PSECURITY_DESCRIPTOR descriptor);
// The SDDL text's DACL as the system reads it and writes it back, or "not a descriptor".
std::string dacl_of_sddl(const std::string& sddl);
// The DACL the system keeps on a kernel object, as text, or "not readable".
std::string dacl_of_object(HANDLE object);

}  // namespace testenv
