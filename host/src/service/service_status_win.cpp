#include <windows.h>

#include "platform/wide_win.h"
#include "service/service_handle_win.h"
#include "service/service_status.h"

namespace service {

namespace {
std::optional<SERVICE_STATUS_PROCESS> query_status() {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return std::nullopt;
  ServiceHandle service(
      OpenServiceW(manager.get(), wide::to_utf16(SERVICE_NAME).c_str(), SERVICE_QUERY_STATUS));
  if (!service) return std::nullopt;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed))
    return std::nullopt;
  return status;
}
}  // namespace

bool is_running() {
  auto status = query_status();
  return status && status->dwCurrentState == SERVICE_RUNNING;
}

bool is_running_or_starting() {
  auto status = query_status();
  return status &&
         (status->dwCurrentState == SERVICE_RUNNING || status->dwCurrentState == SERVICE_START_PENDING);
}

std::optional<std::uint32_t> running_process() {
  auto status = query_status();
  if (!status || status->dwCurrentState != SERVICE_RUNNING || status->dwProcessId == 0) return std::nullopt;
  return status->dwProcessId;
}

}  // namespace service
