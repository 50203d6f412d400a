#pragma once
// The Windows half of the threads' backtraces.
#include <string>

namespace threads {
// The module that holds address as "name+0xoffset", or "unknown module".
std::string module_text_at(const void* address);
}  // namespace threads
