/*
 * Backtraces and thread names for the Windows build. Frames come from RtlCaptureStackBackTrace,
 * and each return address is printed as the module that holds it plus an offset, through
 * module_text. Names go to SetThreadDescription when kernel32 has it.
 */
#include <windows.h>

#include "platform/system_library_win.h"
#include "platform/threads.h"
#include "platform/threads_win.h"
#include "platform/wide_win.h"
#include "text/textfmt.h"

namespace threads {

std::string module_text_at(const void* address) {
  HMODULE module = nullptr;
  // UNCHANGED_REFCOUNT keeps the lookup from pinning the module. The handle is the module's base
  // address, which makes the subtraction below the offset into it.
  if (!address ||
      !GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) ||
      // Wine can name a module for an address below its base; such an address is not in it.
      reinterpret_cast<std::uintptr_t>(address) < reinterpret_cast<std::uintptr_t>(module)) {
    return "unknown module";
  }
  wchar_t path[260];
  // A longer path is cut to the buffer. When the call fails, length is 0 and the name is empty,
  // giving "+0x…".
  DWORD length = GetModuleFileNameW(module, path, 260);
  auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  return module_text(wide::to_utf8(std::wstring_view(path, length)), offset);
}

std::string capture_backtrace() {
  void* frames[62];
  USHORT count = RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  return format_backtrace(std::span<void* const>(frames, count));
}

std::string format_backtrace(std::span<void* const> frames) {
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!out.empty()) out.push_back('\n');
    out += textfmt::format("  {}: {}", i, module_text_at(frames[i]));
  }
  return out;
}

void os_name_thread(std::string_view name) {
  // Missing before Windows 10 1607.
  using SetDescription = HRESULT WINAPI(HANDLE, PCWSTR);
  // Looked up once per process; the static keeps the result for every thread.
  static auto* const set_description =
      system_library::function<SetDescription>(L"kernel32.dll", "SetThreadDescription");
  if (set_description) set_description(GetCurrentThread(), wide::to_utf16(name).c_str());
}

}  // namespace threads
