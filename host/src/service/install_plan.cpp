#include "service/install_plan.h"

#include "logging/applog.h"
#include "service/setup.h"
#include "text/textfmt.h"

namespace service {
namespace {

// What the steps so far changed that a failure must undo.
struct Undo {
  bool earlier_service = false;      // an earlier service was removed
  bool new_program = false;          // the new program was written
  std::optional<std::string> aside;  // where the installed program went
};

// The earlier program in its place again, or none when it was never moved.
void put_program_back(InstallSteps& steps, Undo& undo) {
  if (undo.new_program) steps.remove_new_program();
  undo.new_program = false;
  if (!undo.aside) return;
  if (auto restored = steps.restore_installed(*undo.aside); !restored) {
    applog::log_warn(textfmt::format("service: couldn't put the earlier program back: {}", restored.error()));
  } else {
    log_step("put the earlier program back");
  }
  undo.aside.reset();
}

void start_earlier_service(InstallSteps& steps) {
  auto started = steps.register_service();
  if (started) started = steps.start_service();
  if (!started) {
    applog::log_warn(
        textfmt::format("service: couldn't start the earlier service again: {}", started.error()));
    return;
  }
  log_step("started the earlier service again");
}

// A step of the program's replacement failed: the installed program as it was, and its service.
std::unexpected<std::string> back_from_copy(InstallSteps& steps, Undo& undo, std::string error) {
  put_program_back(steps, undo);
  if (undo.earlier_service) start_earlier_service(steps);
  return std::unexpected(std::move(error));
}

// The new service failed: without an earlier service, what was done remains for another try.
std::unexpected<std::string> back_from_service(InstallSteps& steps, Undo& undo, std::string error) {
  if (!undo.earlier_service) return std::unexpected(std::move(error));
  return back_from_copy(steps, undo, std::move(error));
}

}  // namespace

std::expected<void, std::string> install_program_and_service(InstallSteps& steps, ProgramCopy copy,
                                                             const std::string& target) {
  for (const std::string& earlier : steps.set_aside_programs()) steps.remove_file(earlier);
  Undo undo;
  if (copy == ProgramCopy::Copy) {
    // A running service and its worker would hold the installed program.
    undo.earlier_service = steps.remove_service();
    if (auto written = steps.write_new_program(); !written)
      return back_from_copy(steps, undo, written.error());
    undo.new_program = true;
    auto aside = steps.set_aside_installed();
    if (!aside) return back_from_copy(steps, undo, aside.error());
    undo.aside = *aside;
    if (auto moved = steps.move_new_into_place(); !moved) return back_from_copy(steps, undo, moved.error());
  }
  log_step(textfmt::format("installed program at {}", target));
  steps.prepare_machine();
  if (auto registered = steps.register_service(); !registered)
    return back_from_service(steps, undo, registered.error());
  if (auto started = steps.start_service(); !started) return back_from_service(steps, undo, started.error());
  log_step("installed and started");
  // A window of the user's may still run from it.
  if (undo.aside && !steps.remove_file(*undo.aside)) steps.remove_at_restart(*undo.aside);
  return {};
}

}  // namespace service
