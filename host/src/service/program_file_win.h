#pragma once
// The installed program's file during an upgrade: the new program written through beside it, the
// old one renamed aside (a running program may be renamed where it cannot be overwritten) and put
// back when a later step fails, and the files set aside removed once nothing runs from them.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "service/upgrade.h"

namespace service {

// One replacement of target by what source reads. The errors of the first three steps are the
// copy's text, "Couldn't copy QuorvaneHost.exe to {target}: {system text}".
class ProgramReplacement {
 public:
  ProgramReplacement(HANDLE source, std::string target, Waits& waits)
      : source_(source), target_(std::move(target)), waits_(waits) {}
  ProgramReplacement(const ProgramReplacement&) = delete;
  ProgramReplacement& operator=(const ProgramReplacement&) = delete;

  // Everything source reads in a new file "{target}.{random}.new", flushed to the disk before it
  // is closed, so that a power cut after the rename cannot leave a program without its content.
  std::expected<void, std::string> write_new();
  // target renamed to "{target folder}\QuorvaneHost.exe.old-{random}", tried again while another
  // process holds it without letting it be renamed (an ending service): the new name, none when
  // target is missing.
  std::expected<std::optional<std::string>, std::string> set_aside();
  // The written file under target's name.
  std::expected<void, std::string> move_new_into_place();
  // The written file deleted, beside target or in its place; one in its place that cannot be
  // deleted (its program runs) is set aside instead.
  void remove_new();
  // aside under target's name again; the error is the system's text.
  std::expected<void, std::string> restore(const std::string& aside);

 private:
  HANDLE source_;
  std::string target_;
  Waits& waits_;
  std::wstring written_;
  bool in_place_ = false;
};

// The programs set aside in the folder (service::is_set_aside_program), full paths.
std::vector<std::string> set_aside_programs(const std::string& folder);
// False when the file is still there (a program that runs from it).
bool remove_file(const std::string& path);
// Deleted by the system at the next restart.
void remove_at_restart(const std::string& path);

}  // namespace service
