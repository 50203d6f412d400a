#include "platform/logfile.h"

#include <filesystem>

namespace logfile {
namespace {

// The path is UTF-8; the file system wants it as such on every platform.
std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

bool append_as_process(Sink& sink, const std::string& path, std::string_view text,
                       const std::optional<Rotation>& rotation) noexcept {
  // A thread whose impersonation could not be set aside writes as it is: the line may then be lost
  // for the file, but the thread keeps the identity its work relies on.
  const Sink::Aside aside = sink.set_aside_impersonation();
  const std::uintmax_t size = sink.open_append_close(path, text);
  // Checked after every line, so a file never grows far past the size in a long run.
  if (rotation && size > rotation->above) sink.move_aside(path, rotation->predecessor);
  return aside != Sink::Aside::SetAside || sink.put_back_impersonation();
}

void replace(const std::string& path, const std::string& predecessor) noexcept {
  try {
    std::error_code error;
    const std::filesystem::path old = fs_path(predecessor);
    std::filesystem::remove(old, error);
    std::filesystem::rename(fs_path(path), old, error);
  } catch (...) {
    // Logging never fails its caller.
  }
}

}  // namespace logfile
