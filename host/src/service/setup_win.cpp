#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <chrono>
#include <optional>

#include "platform/fileio.h"
#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/wide_win.h"
#include "service/file_identity.h"
#include "service/install_plan.h"
#include "service/installation.h"
#include "service/machine_folder_win.h"
#include "service/program_file_win.h"
#include "service/running_program_win.h"
#include "service/service_handle_win.h"
#include "service/service_status.h"
#include "service/setup.h"
#include "service/upgrade.h"
#include "text/textfmt.h"
#include "unattended/autostart.h"

namespace service {
namespace {

std::unexpected<std::string> manager_failed(std::string_view pattern) {
  return std::unexpected(textfmt::format(pattern, SERVICE_CALL_FAILED));
}

// How long an ending service process may take after it reported stopped.
constexpr DWORD PROCESS_END_WAIT_MS = 10000;

// The running service's process, for waiting on its end; an invalid handle when it does not run.
UniqueHandle service_process(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed) ||
      status.dwProcessId == 0)
    return UniqueHandle();
  return UniqueHandle(OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId));
}

// Services may raise Ctrl+Alt+Del only with bit 0 of the policy value set.
void allow_services_ctrl_alt_del() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  DWORD type = 0, value = 0, size = sizeof value;
  std::optional<std::uint32_t> current;
  if (RegQueryValueExW(key, L"SoftwareSASGeneration", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof value) {
    current = value;
  }
  if (auto raised = raised_sas_policy(current)) {
    DWORD written = *raised;
    RegSetValueExW(key, L"SoftwareSASGeneration", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&written),
                   sizeof written);
  }
  RegCloseKey(key);
}

struct Removal {
  bool found = false;  // there was a service to remove
  std::optional<std::string> error;
};

// Stops the service, waits for its process to end and deletes it.
Removal remove_installed_service() {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return {false, manager_failed("Couldn't open the Windows service manager: {}").error()};
  ServiceHandle service(OpenServiceW(manager.get(), wide::to_utf16(SERVICE_NAME).c_str(),
                                     DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) return {};
  // The process is found before it stops: a stopped service has no process id any more.
  UniqueHandle process = service_process(service.get());
  SERVICE_STATUS status{};
  // It may be stopped already.
  ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!QueryServiceStatus(service.get(), &status) || status.dwCurrentState == SERVICE_STOPPED) break;
    Sleep(300);
  }
  // Stopped is reported just before the process ends, and the process holds the program file that
  // an upgrade replaces next.
  if (process.valid() && status.dwCurrentState == SERVICE_STOPPED) {
    WaitForSingleObject(process.get(), PROCESS_END_WAIT_MS);
  }
  // One that has not stopped yet disappears once it does.
  if (!DeleteService(service.get())) return {true, manager_failed("Couldn't remove the service: {}").error()};
  log_step("stopped and removed");
  return {true, std::nullopt};
}

// The installer's steps with the system's calls.
class SystemInstallSteps final : public InstallSteps {
 public:
  SystemInstallSteps(HANDLE program, std::string target, std::optional<std::string> secured)
      : target_(target), secured_(std::move(secured)), program_(program, std::move(target), waits_) {}

  std::vector<std::string> set_aside_programs() override {
    return service::set_aside_programs(install_dir());
  }
  bool remove_file(const std::string& path) override { return service::remove_file(path); }
  void remove_at_restart(const std::string& path) override { service::remove_at_restart(path); }
  bool remove_service() override { return remove_installed_service().found; }
  std::expected<void, std::string> write_new_program() override { return program_.write_new(); }
  std::expected<std::optional<std::string>, std::string> set_aside_installed() override {
    return program_.set_aside();
  }
  std::expected<void, std::string> move_new_into_place() override { return program_.move_new_into_place(); }
  void remove_new_program() override { program_.remove_new(); }
  std::expected<void, std::string> restore_installed(const std::string& aside) override {
    return program_.restore(aside);
  }
  void prepare_machine() override {
    copy_user_settings(secured_);
    allow_services_ctrl_alt_del();
  }

  std::expected<void, std::string> register_service() override {
    service_ = ServiceHandle();
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) return manager_failed("Couldn't open the Windows service manager: {}");
    std::wstring name = wide::to_utf16(SERVICE_NAME);
    std::wstring binary = wide::to_utf16(command_line(target_, "--service"));
    service_ = ServiceHandle(CreateServiceW(manager.get(), name.c_str(), wide::to_utf16(DISPLAY_NAME).c_str(),
                                            SERVICE_CHANGE_CONFIG | SERVICE_START, SERVICE_WIN32_OWN_PROCESS,
                                            SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binary.c_str(), nullptr,
                                            nullptr, nullptr, nullptr, nullptr));
    // Typically there already: that service is reused as it is.
    if (!service_)
      service_ =
          ServiceHandle(OpenServiceW(manager.get(), name.c_str(), SERVICE_CHANGE_CONFIG | SERVICE_START));
    if (!service_) return manager_failed("Couldn't create the service: {}");
    std::wstring description = wide::to_utf16(DESCRIPTION);
    SERVICE_DESCRIPTIONW config{description.data()};
    ChangeServiceConfig2W(service_.get(), SERVICE_CONFIG_DESCRIPTION, &config);
    return {};
  }

  std::expected<void, std::string> start_service() override {
    // Installing again over a running service leaves it running: that is what was asked for.
    if (!StartServiceW(service_.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
      return manager_failed("The service was installed but didn't start: {}");
    }
    return {};
  }

 private:
  std::string target_;
  std::optional<std::string> secured_;
  SteadyWaits waits_;
  ProgramReplacement program_;
  ServiceHandle service_;
};

}  // namespace

std::expected<void, std::string> install() {
  std::string folder = install_dir();
  if (auto made = fileio::create_dirs(folder); !made) {
    return std::unexpected(textfmt::format("Couldn't create {}: {}", folder, made.error().text));
  }
  std::string target = folder + "\\" + std::string(PROGRAM_FILE);
  auto program = RunningProgram::open();
  if (!program) return std::unexpected(program.error());
  // Compared by volume and file index: two spellings of one path (8.3 names, "..", another letter
  // case, a link) name the same file.
  auto plan = plan_copy(program->opened(), program->image(), file_identity(target));
  if (!plan) return std::unexpected(plan.error());
  // Before anything is stopped or replaced, so that a failure leaves the installed service as it was.
  auto secured = secure_for_service();
  if (!secured) return std::unexpected(secured.error());
  SystemInstallSteps steps(program->file(), target, *secured);
  if (auto installed = install_program_and_service(steps, *plan, target); !installed) return installed;
  // Start with Windows, when it is on, starts the program that the service runs.
  unattended::point_autostart_at(target);
  return {};
}

std::expected<void, std::string> uninstall(bool report_missing) {
  Removal removal = remove_installed_service();
  if (removal.error) return std::unexpected(*removal.error);
  if (!removal.found && report_missing) return manager_failed("The service isn't installed ({}).");
  return {};
}

bool is_installed() {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  return static_cast<bool>(
      ServiceHandle(OpenServiceW(manager.get(), wide::to_utf16(SERVICE_NAME).c_str(), SERVICE_QUERY_STATUS)));
}

std::expected<void, std::string> run_elevated(std::string_view arguments) {
  auto program = program_path();
  if (!program) return std::unexpected(program.error());
  HINSTANCE result = ShellExecuteW(nullptr, L"runas", wide::to_utf16(*program).c_str(),
                                   wide::to_utf16(arguments).c_str(), nullptr, SW_HIDE);
  // 32 or less: refused at the administrator prompt, or not launched at all.
  if (reinterpret_cast<INT_PTR>(result) <= 32) {
    return std::unexpected(std::string("Administrator approval was refused or failed."));
  }
  return {};
}

}  // namespace service
