// The roles' start-up on Windows: the command line, DPI awareness, the log, the crash report box.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "logging/applog.h"
#include "settings/config.h"
#include "ipc/client.h"
#include "ipc/server.h"
#include "main/startup.h"
#include "main/main.h"
#include "platform/env.h"
#include "platform/system_library_win.h"
#include "platform/timer_win.h"
#include "platform/wide_win.h"
#include "service/carry_back.h"
#include "service/machine_folder.h"
#include "service/service_run_win.h"
#include "service/env_folders.h"
#include "service/service_status.h"
#include "service/setup.h"
#include "text/textfmt.h"
#include "ui/window.h"

namespace main {
namespace {

void set_dpi_awareness() {
  // Missing before Windows 10 1703.
  auto* set_context = system_library::function<decltype(SetProcessDpiAwarenessContext)>(
      L"user32.dll", "SetProcessDpiAwarenessContext");
  // A refusal (already set, or unsupported as under Wine) leaves the default awareness.
  if (set_context) set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// The window of the running service starts no host of its own: it shows the worker's state, which
// the returned client keeps up to date. The window itself is drawn by whoever holds the client.
[[noreturn]] void run_service_window() {
  set_dpi_awareness();
  applog::init("host-window.log");
  applog::log_info("the Quorvane service is running: this window shows the service");
  // No host runs in this process, so a relaunch with the next renderer has nothing to hand over.
  ui::run_window(HostBackend{HostBackend::Ipc{ipc::start_client()}});
  ExitProcess(0);
}

void run_service() {
  // The log, the settings and the worker the service starts all use the machine data folder.
  if (!env::set("QUORVANE_DATA_DIR", service::machine_data_dir())) {
    fatal("couldn't set QUORVANE_DATA_DIR to the machine data folder");
  }
  // Before the log is opened there: SYSTEM's writes must not go where another user's folder leads.
  auto claimed = service::claim_machine_folder();
  if (!claimed) fatal(claimed.error());
  applog::init("service.log");
  if (*claimed) service::log_set_aside(**claimed);
  std::wstring name = wide::to_utf16(service::SERVICE_NAME);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &service::service_main}, {nullptr, nullptr}};
  // Blocks while the service runs; fails at once when the service manager did not start this process.
  if (!StartServiceCtrlDispatcherW(table)) {
    service::log_step(
        textfmt::format("couldn't start as a service (started by hand?): {}", service::SERVICE_CALL_FAILED));
  }
}

[[noreturn]] void run_setup(bool install) {
  applog::init("service-setup.log");
  auto done = install ? service::install() : service::uninstall(true);
  // What the service's window changed must stay in force in the window that runs without it. Not
  // part of service::uninstall, which the installer also calls before it replaces the program.
  if (done && !install) done = service::return_settings_to_user();
  if (!done) {
    applog::log_warn(textfmt::format("service setup: {}", done.error()));
    ExitProcess(1);
  }
  ExitProcess(0);
}

[[noreturn]] void normal_start() {
  // For the whole run: the sender's bulk wait and the capture pacing need waits that end on time.
  timer::PreciseWaits precise_waits;
  set_dpi_awareness();
  applog::init("host.log");
  applog::install_crash_handlers(&crash_hook);
  applog::log_info(textfmt::format("video encoder optimized assembly: {}", "ON"));
  Engine engine = start_engine();
  if (IS_WORKER) {
    applog::log_info("running as the Quorvane service's worker");
    // The worker shows no window: the signed-in user's window reaches it through the IPC.
    ipc::run_server(engine.state);
  }
  ui::run_window(HostBackend{HostBackend::Local{engine.state}}, [&engine] { hand_over(engine); });
  applog::log_info("window closed, exiting");
  ExitProcess(0);
}

}  // namespace

void main() {
  std::vector<std::string> args = env::command_line();
  switch (choose_role(args, service::is_running)) {
    case Role::ServiceWindow:
      run_service_window();
    case Role::Service:
      run_service();
      return;
    case Role::Setup:
      run_setup(is_install(args));
    case Role::Worker:
      // Before any other thread exists; read without a lock from then on.
      IS_WORKER = true;
      // Under wine this thread alone starts on the desktop the service gave: it must choose the
      // process's display driver.
      desktop::claim_display();
      normal_start();
    case Role::Interactive:
      normal_start();
  }
}

void crash_hook(const std::string& crash_text) {
  std::string text =
      textfmt::format("{}\n\nDetails were saved to:\n{}", crash_text, applog::log_path().value_or(""));
  MessageBoxW(nullptr, wide::to_utf16(text).c_str(), L"Quorvane crashed", MB_ICONERROR | MB_OK);
}

}  // namespace main
