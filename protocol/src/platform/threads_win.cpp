#include <windows.h>

#include <cstdio>

#include "platform/threads.h"
#include "platform/wide_win.h"
#include "textfmt.h"

namespace threads {

std::string capture_backtrace() {
  void* frames[62];
  USHORT count = RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < count; ++i) {
    auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    HMODULE module = nullptr;
    std::string where = "unknown module";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(frames[i]), &module)) {
      wchar_t path[MAX_PATH];
      DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
      std::wstring_view name(path, length);
      if (auto slash = name.find_last_of(L'\\'); slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
      char offset[32];
      std::snprintf(offset, sizeof offset, "+0x%llx",
                    static_cast<unsigned long long>(address - reinterpret_cast<std::uintptr_t>(module)));
      where = wide::to_utf8(name) + offset;
    }
    if (!out.empty()) out.push_back('\n');
    out += textfmt::format("  {}: {}", static_cast<unsigned>(i), where);
  }
  return out;
}

void os_name_thread(std::string_view name) {
  // SetThreadDescription is missing before Windows 10 1607, so it is looked up, not linked.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), wide::to_utf16(name).c_str());
}

}  // namespace threads
