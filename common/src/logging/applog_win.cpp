#include "logging/applog_win.h"

#include <cstdint>

#include "logging/applog.h"
#include "platform/threads.h"
#include "platform/threads_win.h"

namespace applog {

LONG WINAPI native_crash_filter(EXCEPTION_POINTERS* info) {
  try {
    std::uint32_t code = 0;
    const void* address = nullptr;
    if (info && info->ExceptionRecord) {
      code = info->ExceptionRecord->ExceptionCode;
      address = info->ExceptionRecord->ExceptionAddress;
    }
    // A short name stays in the string's own buffer, so this copy rarely touches the heap.
    auto name = threads::current_name();
    write_crash_line(native_crash_text(code, threads::module_text_at(address), name ? *name : "unnamed"));
  } catch (...) {
    // The system's handling follows whatever happened here.
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void install_native_filter() { SetUnhandledExceptionFilter(&native_crash_filter); }

void end_process() {
  // Exit handlers are not run: other threads of a broken process may hold what they would need.
  TerminateProcess(GetCurrentProcess(), 3);
  ExitProcess(3);
}

}  // namespace applog
