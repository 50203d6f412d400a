#pragma once
// The process entry: picks the role from the command line and runs it.
#include <functional>
#include <span>
#include <string>

// Set once, before any other thread exists, when the process is the service's worker.
extern bool IS_WORKER;

namespace main {

enum class Role {
  ServiceWindow,  // the window of the running service
  Service,        // the Windows service itself
  Setup,          // the one-shot installer or uninstaller of the service
  Worker,         // the service's worker: shares the screen, shows no window
  Interactive,    // shares the screen and shows its own window
};

// args is the whole argument list, the program path included. service_running is asked only when
// the command line carries no option or "--autostart".
Role choose_role(std::span<const std::string> args, const std::function<bool()>& service_running);
// True when any argument is "--install-service" (install wins over uninstall).
bool is_install(std::span<const std::string> args);

// Reads the command line and runs the chosen role.
void main();
// The on-crash callback of a normal start: tells the person at the computer where the report is,
// unless the process is the service's worker (main/crash_report.h).
void crash_hook(const std::string& crash_text);

}  // namespace main
