#include <windows.h>

#include "platform/own_path_win.h"
#include <shellapi.h>

#include <string>

#include "platform/wide_win.h"
#include "ui/launch.h"

namespace launch {

bool open_folder(const std::string& path) {
  auto result = ShellExecuteW(nullptr, L"open", wide::to_utf16(path).c_str(), nullptr, nullptr,
                              SW_SHOWNORMAL);
  // ShellExecute reports success as a value above 32.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

void restart_program() {
  if (auto own = program::own_path()) {
    const std::wstring& exe = *own;
    std::wstring command_line = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  // The window's own thread may be in the middle of a frame: end at once, without destructors.
  ExitProcess(0);
}

}  // namespace launch
