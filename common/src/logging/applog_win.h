#pragma once
// The Windows half of the crash reporting: the unhandled-exception filter.
#include <windows.h>

#include <string>

namespace applog {
// Writes one "native crash" line through write_crash_line; always EXCEPTION_CONTINUE_SEARCH, so the
// system's own handling then ends the process.
LONG WINAPI native_crash_filter(EXCEPTION_POINTERS* info);
// The module that holds address as "name+0xoffset", or "unknown module".
std::string module_text_at(const void* address);
}  // namespace applog
