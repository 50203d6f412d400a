#pragma once
// The running program's own file, which the installer copies and the service starts as its worker.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>

#include "platform/handle_win.h"
#include "service/file_identity.h"

namespace service {

// The full path; the error is the system's text of the failure.
std::expected<std::string, std::string> program_path();

// The program file that this process was started from, opened once: the installer copies from this
// handle, so a file put in the place of the program's path meanwhile is never the one copied.
class RunningProgram {
 public:
  // The error is a text ready to show.
  static std::expected<RunningProgram, std::string> open();
  HANDLE file() const { return file_.get(); }
  // The opened file, and the file the running image was mapped from (none when it cannot be told):
  // the two differ when the program's path led to another file by the time it was opened.
  FileIdentity opened() const { return opened_; }
  std::optional<FileIdentity> image() const { return image_; }

 private:
  RunningProgram(UniqueHandle file, FileIdentity opened, std::optional<FileIdentity> image)
      : file_(std::move(file)), opened_(opened), image_(image) {}
  UniqueHandle file_;
  FileIdentity opened_;
  std::optional<FileIdentity> image_;
};

}  // namespace service
