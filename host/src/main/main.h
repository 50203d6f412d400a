#pragma once
// The process entry: picks the role from the command line and runs it.
#include <chrono>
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

// What the role choice asks of the service.
struct ServiceQueries {
  std::function<bool()> running;              // service::is_running
  std::function<bool()> running_or_starting;  // service::is_running_or_starting
  std::function<void()> pause;                // between two looks at a starting service
};
// A start gets the service manager's own 30 s to come up, looked at every 250 ms.
inline constexpr int SERVICE_START_LOOKS = 120;
inline constexpr std::chrono::milliseconds SERVICE_START_PAUSE{250};
// Whether the start-up finds the service: it runs, or it is starting and is waited for (at most
// SERVICE_START_LOOKS looks; one still starting then counts too, and its window shows the worker
// once it comes up). A start that ends with the service stopped counts as no service.
bool service_comes_up(const ServiceQueries& service);

// True when any argument is "--install-service" (install wins over uninstall).
bool is_install(std::span<const std::string> args);

// Reads the command line and runs the chosen role.
void main();
// The on-crash callback of a normal start: tells the person at the computer where the report is,
// unless the process is the service's worker (main/crash_report.h).
void crash_hook(const std::string& crash_text);

}  // namespace main
