#include <cerrno>
#include <cstring>

#include "platform/os_error.h"
#include "text/textfmt.h"

namespace os_error {

std::string text(std::uint32_t code) {
  char buffer[256] = {};
  // GNU strerror_r returns the text, which may or may not be in the buffer.
  const char* words = ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return textfmt::format("{} (os error {})", words, code);
}

ErrorKind file_kind(std::uint32_t code) {
  return code == EACCES || code == EPERM || code == EROFS ? ErrorKind::PermissionDenied : ErrorKind::Other;
}

IoError last_file_error(std::string_view prefix) {
  auto code = static_cast<std::uint32_t>(errno);
  std::string words = text(code);
  return IoError{file_kind(code), prefix.empty() ? words : textfmt::format("{}: {}", prefix, words)};
}

}  // namespace os_error
