// e2e_service_probe.exe: the service manager's own view of the installed service, for the
// end-to-end tests under wine.
//   e2e_service_probe query   prints "state N", "path TEXT", "start N", "type N", "account TEXT" and
//                             "display TEXT", or "missing" when the service cannot be opened
//   e2e_service_probe stop    sends the stop control; prints "sent", or "failed N"
//   e2e_service_probe start   starts the service; prints "started", or "failed N"
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/wide_win.h"
#include "service/service_handle_win.h"

namespace {

using service::ServiceHandle;

int query(SC_HANDLE service) {
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status)) return 1;
  std::printf("state %lu\n", status.dwCurrentState);
  DWORD needed = 0;
  QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service, config, needed, &needed)) return 1;
  auto text = [](const wchar_t* value) { return value ? wide::to_utf8(value) : std::string(); };
  std::printf("path %s\nstart %lu\ntype %lu\naccount %s\ndisplay %s\n", text(config->lpBinaryPathName).c_str(),
              config->dwStartType, config->dwServiceType, text(config->lpServiceStartName).c_str(),
              text(config->lpDisplayName).c_str());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  std::wstring command = argv[1];
  ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return 1;
  ServiceHandle service(
      OpenServiceW(manager.get(), L"QuorvaneService",
                   SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_STOP | SERVICE_START));
  if (!service) {
    std::printf("missing\n");
    return 0;
  }
  if (command == L"query") return query(service.get());
  if (command == L"stop") {
    SERVICE_STATUS status{};
    if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
      std::printf("sent\n");
    } else {
      std::printf("failed %lu\n", GetLastError());
    }
    return 0;
  }
  if (command == L"start") {
    if (StartServiceW(service.get(), 0, nullptr)) {
      std::printf("started\n");
    } else {
      std::printf("failed %lu\n", GetLastError());
    }
    return 0;
  }
  return 2;
}
