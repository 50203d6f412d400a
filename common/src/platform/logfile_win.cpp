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

// The system's calls; the impersonation set aside is kept here until it is put back.
class SystemSink final : public Sink {
 public:
  Aside set_aside_impersonation() noexcept override {
    HANDLE token = nullptr;
    // Opened with the process's rights (OpenAsSelf): the user's token may not open itself.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &token))
      return GetLastError() == ERROR_NO_TOKEN ? Aside::NotImpersonating : Aside::Failed;
    saved_ = UniqueHandle(token);
    if (!RevertToSelf()) {
      saved_.close();
      return Aside::Failed;
    }
    return Aside::SetAside;
  }

  bool put_back_impersonation() noexcept override {
    bool put_back = SetThreadToken(nullptr, saved_.get()) != 0;
    saved_.close();
    return put_back;
  }

  std::uintmax_t open_append_close(const std::string& path, std::string_view text) noexcept override {
    try {
      // Shared for reading, writing and deletion: a viewer of the log or a second writer never
      // blocks us, and the file may be moved aside while the program runs. Read attributes, for
      // the size.
      UniqueHandle file(CreateFileW(wide::to_utf16(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.valid()) return 0;
      write_all(file.get(), text);
      LARGE_INTEGER size{};
      if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return 0;
      return static_cast<std::uintmax_t>(size.QuadPart);
    } catch (...) {
      // Logging never fails its caller.
      return 0;
    }
  }

  void move_aside(const std::string& path, const std::string& predecessor) noexcept override {
    replace(path, predecessor);
  }

 private:
  UniqueHandle saved_;
};

}  // namespace

bool append(const std::string& path, std::string_view text,
            const std::optional<Rotation>& rotation) noexcept {
  SystemSink sink;
  return append_as_process(sink, path, text, rotation);
}

void replace(const std::string& path, const std::string& predecessor) noexcept {
  try {
    (void)MoveFileExW(wide::to_utf16(path).c_str(), wide::to_utf16(predecessor).c_str(),
                      MOVEFILE_REPLACE_EXISTING);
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
