#pragma once
// The installer's order from the removal of the installed service to the start of the new one, and
// the way back when a step fails after that removal: the computer keeps a service, the new one or
// the one it had. The system's calls sit behind InstallSteps (faked in the tests).
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "service/upgrade.h"

namespace service {

// Every error is a text ready to show.
class InstallSteps {
 public:
  virtual ~InstallSteps() = default;
  // Programs that earlier upgrades set aside in the install folder.
  virtual std::vector<std::string> set_aside_programs() = 0;
  // Deletes a file now; false when it cannot be deleted (a program that still runs).
  virtual bool remove_file(const std::string& path) = 0;
  // Has the system delete the file at the next restart.
  virtual void remove_at_restart(const std::string& path) = 0;
  // Stops and removes the installed service, whose failures are ignored: whether there was one.
  virtual bool remove_service() = 0;
  // The new program, written through, under a new name beside the installed one.
  virtual std::expected<void, std::string> write_new_program() = 0;
  // The installed program renamed to a new name in its folder, which is given; none when there is
  // none.
  virtual std::expected<std::optional<std::string>, std::string> set_aside_installed() = 0;
  // The written program under the installed program's name.
  virtual std::expected<void, std::string> move_new_into_place() = 0;
  // The written program taken away, from beside the installed one or from its place.
  virtual void remove_new_program() = 0;
  // A program that set_aside_installed renamed, under the installed program's name again.
  virtual std::expected<void, std::string> restore_installed(const std::string& aside) = 0;
  // The settings carried over and the system policy raised; nothing of it fails the install.
  virtual void prepare_machine() = 0;
  // The service with its fixed values for the installed program, or the one that exists already.
  virtual std::expected<void, std::string> register_service() = 0;
  // Started, or running already.
  virtual std::expected<void, std::string> start_service() = 0;
};

// From the removal of the old service (only with ProgramCopy::Copy) to "installed and started", with
// the texts and log lines of the installer's steps. Program files set aside earlier are removed
// first where nothing runs from them. When a step fails after an earlier service was removed, that
// program is put back and its service registered and started again before the error is returned; a
// failed step of the program's replacement always leaves the installed program as it was. The program
// set aside by a successful upgrade is removed, or at the next restart while it still runs.
std::expected<void, std::string> install_program_and_service(InstallSteps& steps, ProgramCopy copy,
                                                             const std::string& target);

}  // namespace service
