#include <windows.h>

#include "platform/os_error.h"
#include "platform/wide_win.h"
#include "textfmt.h"

namespace os_error {

std::string text(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring_view view = length > 0 && buffer ? std::wstring_view(buffer, length) : std::wstring_view();
  while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' '))
    view.remove_suffix(1);
  std::string words = view.empty() ? std::string("Unknown error") : wide::to_utf8(view);
  if (buffer) LocalFree(buffer);
  return textfmt::format("{} (os error {})", words, code);
}

ErrorKind file_kind(std::uint32_t code) {
  return code == ERROR_ACCESS_DENIED ? ErrorKind::PermissionDenied : ErrorKind::Other;
}

IoError last_file_error(std::string_view prefix) {
  DWORD code = GetLastError();
  std::string words = text(code);
  return IoError{file_kind(code), prefix.empty() ? words : textfmt::format("{}: {}", prefix, words)};
}

}  // namespace os_error
