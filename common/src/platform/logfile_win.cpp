#include <windows.h>

#include <io.h>

#include "platform/handle_win.h"
#include "platform/logfile.h"
#include "platform/wide_win.h"

namespace logfile {
namespace {
bool write_all(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    DWORD chunk = text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!WriteFile(file, text.data(), chunk, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}
}  // namespace

void append(const std::string& path, std::string_view text) noexcept {
  try {
    // Shared for reading, writing and deletion: a viewer of the log or a second writer never blocks
    // us, and the file may be moved aside while the program runs.
    UniqueHandle file(CreateFileW(wide::to_utf16(path).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) write_all(file.get(), text);
  } catch (...) {
    // Logging never fails its caller.
  }
}

void write_stderr(std::string_view text) noexcept {
  // The C runtime's descriptor 2, so a redirection of it (as by test harnesses) is followed.
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(2));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
  write_all(handle, text);
}

}  // namespace logfile
