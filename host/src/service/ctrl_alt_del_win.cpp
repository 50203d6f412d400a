#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <memory>
#include <string>

#include "logging/applog.h"
#include "platform/file_trust.h"
#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/system_library_win.h"
#include "platform/wide_win.h"
#include "service/ctrl_alt_del.h"
#include "service/service_run_win.h"
#include "service/setup.h"
#include "text/textfmt.h"

namespace service {
namespace {
struct SasLocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
}  // namespace

bool request_ctrl_alt_del() {
  // Without the service the event does not exist, and the opening fails.
  UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide::to_utf16(SAS_EVENT_NAME).c_str()));
  return event.valid() && SetEvent(event.get());
}

UniqueHandle make_ctrl_alt_del_event() {
  auto unavailable = [](const std::string& why) {
    applog::log_warn(textfmt::format("service: Ctrl+Alt+Del is not available: {}", why));
    return UniqueHandle();
  };
  const std::wstring sddl = wide::to_utf16(sas_event_sddl(file_trust::own_account()));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return unavailable(textfmt::format("couldn't make its rights: {}", os_error::text(GetLastError())));
  std::unique_ptr<void, SasLocalFreer> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  UniqueHandle event(CreateEventW(&attributes, FALSE, FALSE, wide::to_utf16(SAS_EVENT_NAME).c_str()));
  const DWORD error = GetLastError();
  if (!event.valid())
    return unavailable(textfmt::format("couldn't make {}: {}", SAS_EVENT_NAME, os_error::text(error)));
  // Made before the service by someone else, with rights of their choosing: they could set it over
  // and over, or swallow the worker's requests. Better none than theirs.
  if (error == ERROR_ALREADY_EXISTS)
    return unavailable(textfmt::format("{} exists already, made by another program", SAS_EVENT_NAME));
  return event;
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
