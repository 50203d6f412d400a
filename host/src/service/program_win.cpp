#include <windows.h>

#include "platform/os_error.h"
#include "platform/wide_win.h"
#include "service/program_win.h"

namespace service {

std::expected<std::string, std::string> program_path() {
  // Paths may be longer than MAX_PATH; the buffer grows until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(os_error::text(GetLastError()));
    if (length < buffer.size()) return wide::to_utf8(std::wstring_view(buffer.data(), length));
    if (buffer.size() >= 32768) return std::unexpected(os_error::text(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace service
