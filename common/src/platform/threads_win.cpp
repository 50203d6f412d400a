#include <windows.h>

#include "logging/applog_win.h"
#include "platform/system_library_win.h"
#include "platform/threads.h"
#include "platform/wide_win.h"
#include "text/textfmt.h"

namespace threads {

std::string capture_backtrace() {
  void* frames[62];
  USHORT count = RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  return format_backtrace(std::span<void* const>(frames, count));
}

std::string format_backtrace(std::span<void* const> frames) {
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!out.empty()) out.push_back('\n');
    out += textfmt::format("  {}: {}", i, applog::module_text_at(frames[i]));
  }
  return out;
}

void os_name_thread(std::string_view name) {
  // Missing before Windows 10 1607.
  using SetDescription = HRESULT WINAPI(HANDLE, PCWSTR);
  static auto* const set_description =
      system_library::function<SetDescription>(L"kernel32.dll", "SetThreadDescription");
  if (set_description) set_description(GetCurrentThread(), wide::to_utf16(name).c_str());
}

}  // namespace threads
