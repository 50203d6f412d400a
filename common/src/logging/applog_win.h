#pragma once
// The Windows half of the crash reporting: the unhandled-exception filter.
#include <windows.h>

namespace applog {
// Writes one "native crash" line through write_crash_line; always EXCEPTION_CONTINUE_SEARCH, so the
// system's own handling then ends the process.
LONG WINAPI native_crash_filter(EXCEPTION_POINTERS* info);
}  // namespace applog
