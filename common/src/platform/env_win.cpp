/*
 * Reads and sets environment variables through the UTF-16 Win32 calls, converting names and values
 * with the wide helpers, and splits the process command line by the shell's quoting rules.
 */
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <memory>

#include "platform/env.h"
#include "platform/wide_win.h"

namespace env {

std::optional<std::string> get(std::string_view name) {
  auto wide_name = wide::to_utf16(name);
  // Cleared first so that a stale error code is not mistaken for not found.
  SetLastError(ERROR_SUCCESS);
  DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    // 0 with no error is a variable that is set but empty.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  // needed counts the terminating NUL, while the second call returns the length without it, which
  // resize then keeps.
  DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  value.resize(length);
  return wide::to_utf8_strict(value);
}

bool set(std::string_view name, std::string_view value) {
  return SetEnvironmentVariableW(wide::to_utf16(name).c_str(), wide::to_utf16(value).c_str()) != 0;
}

std::vector<std::string> command_line() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return {};
  std::unique_ptr<LPWSTR, decltype([](LPWSTR* list) { LocalFree(list); })> owned(argv);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(wide::to_utf8(argv[i]));
  return args;
}

}  // namespace env
