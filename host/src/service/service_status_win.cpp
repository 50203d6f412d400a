#include <windows.h>

#include "platform/wide_win.h"
#include "service/service_handle_win.h"
#include "service/service_status.h"

namespace service {

bool is_running() {
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  ServiceHandle service(
      OpenServiceW(manager.get(), wide::to_utf16(SERVICE_NAME).c_str(), SERVICE_QUERY_STATUS));
  if (!service) return false;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return false;
  return status.dwCurrentState == SERVICE_RUNNING;
}

}  // namespace service
