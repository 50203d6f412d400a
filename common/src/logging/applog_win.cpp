#include "logging/applog_win.h"

#include <cstdint>

#include "logging/applog.h"
#include "platform/threads.h"
#include "platform/wide_win.h"

namespace applog {

std::string module_text_at(const void* address) {
  HMODULE module = nullptr;
  if (!address ||
      !GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) ||
      // Wine can name a module for an address below its base; such an address is not in it.
      reinterpret_cast<std::uintptr_t>(address) < reinterpret_cast<std::uintptr_t>(module)) {
    return "unknown module";
  }
  wchar_t path[260];
  DWORD length = GetModuleFileNameW(module, path, 260);
  auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  return module_text(wide::to_utf8(std::wstring_view(path, length)), offset);
}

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
    write_crash_line(native_crash_text(code, module_text_at(address), name ? *name : "unnamed"));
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
