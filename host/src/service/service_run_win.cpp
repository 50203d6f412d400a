#include <windows.h>
// wtsapi32.h needs windows.h first.
#include <wtsapi32.h>

#include <chrono>

#include "platform/env.h"
#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/wide_win.h"
#include "service/ctrl_alt_del.h"
#include "service/ending_job_win.h"
#include "service/env_folders.h"
#include "service/installation.h"
#include "service/machine_folder.h"
#include "service/running_program_win.h"
#include "service/service_run_win.h"
#include "service/service_status.h"
#include "service/setup.h"
#include "service/supervisor.h"
#include "settings/config.h"
#include "text/textfmt.h"

namespace service {
namespace {

constexpr DWORD WORKER_END_WAIT_MS = 10000;

// The worker as a process of the console session, run as this service's own account.
class ProcessWorker final : public WorkerControl {
 public:
  std::uint32_t console_session() override { return WTSGetActiveConsoleSessionId(); }

  std::uint32_t exit_code() override {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return 0;
    return code;
  }

  void terminate() override {
    // The end comes a moment after the call; the worker's file and the machine folder are free only
    // then, for the next worker or for an installer that replaces the program.
    if (TerminateProcess(process_.get(), 0)) WaitForSingleObject(process_.get(), WORKER_END_WAIT_MS);
  }
  // Closing the job would end a worker still in it; by now it has ended or was ended.
  void release() override {
    process_.close();
    job_.close();
  }

  std::expected<void, std::string> start(std::uint32_t session) override {
    // Made again if it was deleted, and never one that another user put in its place meanwhile.
    auto claimed = claim_machine_folder();
    if (!claimed) return std::unexpected(claimed.error());
    if (*claimed) log_set_aside(**claimed);
    // Settings that another account could have written are set aside (with a warning) and new ones
    // made before the worker runs with them.
    (void)config::load("host.json");
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own)) {
      return std::unexpected(std::string("OpenProcessToken failed"));
    }
    UniqueHandle own_token(own);
    HANDLE duplicate = nullptr;
    if (!DuplicateTokenEx(own_token.get(), TOKEN_ALL_ACCESS, nullptr, SecurityIdentification, TokenPrimary,
                          &duplicate)) {
      return std::unexpected(std::string("DuplicateTokenEx failed"));
    }
    own_token.close();
    // The service's own account, but in the console session: the worker sees that session's screen.
    UniqueHandle token(duplicate);
    DWORD session_id = session;
    if (!SetTokenInformation(token.get(), TokenSessionId, &session_id, sizeof session_id)) {
      return std::unexpected(std::string("SetTokenInformation failed"));
    }
    auto program = program_path();
    if (!program) return std::unexpected(program.error());
    // In a job of its own, which only this service holds: however the service ends, the worker ends
    // with it. One job per worker, since a job keeps to the session of its first process.
    auto started = start_in_ending_job(token.get(), wide::to_utf16(command_line(*program, "--worker")),
                                       L"winsta0\\default");
    token.close();
    if (!started) return std::unexpected(started.error());
    process_ = std::move(started->process);
    job_ = std::move(started->job);
    return {};
  }

 private:
  UniqueHandle process_;
  // Held by nobody else: when the service's process ends, however it ends, the system closes it and
  // the worker ends with it.
  UniqueHandle job_;
};

void report(SERVICE_STATUS_HANDLE handle, DWORD state, DWORD controls) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = controls;
  status.dwWin32ExitCode = NO_ERROR;
  status.dwWaitHint = 5000;
  // A failed report changes nothing the service could act on.
  SetServiceStatus(handle, &status);
}

}  // namespace

DWORD WINAPI handle_control(DWORD control, DWORD, LPVOID, LPVOID context) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      (*static_cast<ServiceStopFlag*>(context))->store(true);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD, LPWSTR*) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The dispatcher may call the handler until the process ends, so its reference is never released.
  auto handler_flag = std::make_unique<ServiceStopFlag>(stop);
  SERVICE_STATUS_HANDLE status = RegisterServiceCtrlHandlerExW(wide::to_utf16(SERVICE_NAME).c_str(),
                                                               &handle_control, handler_flag.get());
  if (!status) {
    log_step(textfmt::format("couldn't register with Windows: {}", SERVICE_CALL_FAILED));
    return;
  }
  handler_flag.release();
  report(status, SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  log_step("running");
  // The worker inherits the variable: its settings, log and tickets go to the machine data folder. The
  // start-up has set it already, and ends the process when it cannot.
  env::set("QUORVANE_DATA_DIR", machine_data_dir());
  UniqueHandle sas = make_ctrl_alt_del_event();

  using Clock = std::chrono::steady_clock;
  ProcessWorker worker;
  Supervisor supervisor(Clock::now());
  while (!stop->load()) {
    supervisor.pass(worker, Clock::now());
    if (!sas.valid()) {
      Sleep(1000);
      continue;
    }
    if (WaitForSingleObject(sas.get(), 1000) == WAIT_OBJECT_0) raise_ctrl_alt_del();
  }
  supervisor.stop(worker);
  log_step("stopped");
  report(status, SERVICE_STOPPED, 0);
}

}  // namespace service
