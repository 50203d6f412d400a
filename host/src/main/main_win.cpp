// The roles' start-up on Windows: the command line, DPI awareness, the log, the crash report box.
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "logging/applog.h"
#include "settings/config.h"
#include "ipc/client.h"
#include "ipc/server.h"
#include "main/crash_report.h"
#include "main/startup.h"
#include "main/main.h"
#include "main/service_watch.h"
#include "main/single_instance_win.h"
#include "platform/env.h"
#include "platform/system_library_win.h"
#include "platform/threads.h"
#include "platform/timer_win.h"
#include "platform/wide_win.h"
#include "service/carry_back.h"
#include "service/machine_folder.h"
#include "service/service_run_win.h"
#include "service/env_folders.h"
#include "service/service_status.h"
#include "service/setup.h"
#include "text/textfmt.h"
#include "ui/launch.h"
#include "ui/window.h"

namespace main {
namespace {

class MessageCrashBox final : public CrashBox {
 public:
  void show(const std::string& title, const std::string& text) override {
    MessageBoxW(nullptr, wide::to_utf16(text).c_str(), wide::to_utf16(title).c_str(), MB_ICONERROR | MB_OK);
  }
};

void set_dpi_awareness() {
  // Missing before Windows 10 1703.
  auto* set_context = system_library::function<decltype(SetProcessDpiAwarenessContext)>(
      L"user32.dll", "SetProcessDpiAwarenessContext");
  // A refusal (already set, or unsupported as under Wine) leaves the default awareness.
  if (set_context) set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// The window of the running service starts no host of its own: it shows the worker's state, which
// the returned client keeps up to date. The window itself is drawn by whoever holds the client.
[[noreturn]] void run_service_window(SessionClaim& claim) {
  set_dpi_awareness();
  applog::init("host-window.log");
  applog::log_info("the Quorvane service is running: this window shows the service");
  // No host runs in this process: a copy that takes over needs only the session's mark.
  ui::run_window(HostBackend{HostBackend::Ipc{ipc::start_client()}}, [&claim] { claim.release(); });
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

// The interactive host hands over to a service that comes up while its window is open.
void start_service_watch(HandOverOnce& handed, std::stop_token stop) {
  auto watcher = threads::spawn("", [&handed, stop] {
    watch_for_service(ServiceWatch{.service_running = &service::is_running,
                                   .hand_over = [&handed] { return handed(); },
                                   .restart = &launch::restart_program},
                      stop);
  });
  if (!watcher) fatal("failed to spawn thread");
  watcher->detach();
}

[[noreturn]] void normal_start(SessionClaim& claim) {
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
  // Whoever starts a copy to take over first (the renderer chain, the settings tab, the watch)
  // ends this host and lets the session's mark go; the watch ends with it.
  std::stop_source watching;
  HandOverOnce handed([&engine, &claim, &watching] {
    watching.request_stop();
    hand_over(engine);
    claim.release();
  });
  start_service_watch(handed, watching.get_token());
  ui::run_window(HostBackend{HostBackend::Local{engine.state}}, [&handed] { handed(); });
  applog::log_info("window closed, exiting");
  // A service seen coming up now must not start a copy that takes over from a host that is ending.
  watching.request_stop();
  // The viewers are told and the keys they hold let go before the process takes the rest along.
  window_closed(engine);
  ExitProcess(0);
}

}  // namespace

void main() {
  std::vector<std::string> args = env::command_line();
  // A service that is starting counts: its worker comes up in a moment.
  const Role role = choose_role(args, [] {
    return service_comes_up(
        ServiceQueries{.running = &service::is_running,
                       .running_or_starting = &service::is_running_or_starting,
                       .pause = [] { std::this_thread::sleep_for(SERVICE_START_PAUSE); }});
  });
  // One window per session: a second start brings the running one forward and ends.
  SessionClaim claim;
  if (is_session_window(role) && !first_in_session(system_instance(claim))) ExitProcess(0);
  switch (role) {
    case Role::ServiceWindow:
      run_service_window(claim);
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
      normal_start(claim);
    case Role::Interactive:
      normal_start(claim);
  }
}

void crash_hook(const std::string& crash_text) {
  MessageCrashBox box;
  tell_of_crash(IS_WORKER, crash_text, applog::log_path(), box);
}

}  // namespace main
