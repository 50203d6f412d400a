#include <windows.h>

#include "platform/handle_win.h"
#include "platform/system_library_win.h"
#include "platform/wide_win.h"
#include "service/ctrl_alt_del.h"
#include "service/service_run_win.h"
#include "service/setup.h"

namespace service {

bool request_ctrl_alt_del() {
  // Without the service the event does not exist, and the opening fails.
  UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide::to_utf16(SAS_EVENT_NAME).c_str()));
  return event.valid() && SetEvent(event.get());
}

UniqueHandle make_ctrl_alt_del_event() {
  return UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, wide::to_utf16(SAS_EVENT_NAME).c_str()));
}

void raise_ctrl_alt_del() {
  // Loaded on every request and kept: the service raises it seldom, and a later request needs it again.
  HMODULE library = system_library::load(L"sas.dll");
  if (!library) {
    log_step("Ctrl+Alt+Del: sas.dll not found");
    return;
  }
  using SendSas = VOID WINAPI(BOOL);
  auto* send = system_library::function<SendSas>(library, "SendSAS");
  // Wine's sas.dll exports SendSAS, but calling it ends the calling process.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
  if (!send || wine) {
    log_step("Ctrl+Alt+Del: SendSAS not available");
    return;
  }
  // FALSE: the caller is a service, not an application.
  send(FALSE);
  log_step("Ctrl+Alt+Del sent");
}

}  // namespace service
