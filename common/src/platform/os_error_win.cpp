/*
 * Windows error wording gives the system's message for a code with its number appended, or
 * "Unknown error" when there is none. The last error becomes an IoError whose kind is
 * PermissionDenied only for ERROR_ACCESS_DENIED.
 */
#include <windows.h>

#include "platform/os_error.h"
#include "platform/wide_win.h"
#include "text/textfmt.h"

namespace os_error {

std::string text(std::uint32_t code) {
  std::string words = wide::system_message(code);
  if (words.empty()) words = "Unknown error";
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
