#pragma once
// The installed service's run: the entry that the service dispatcher calls, its control handler,
// and the raising of Ctrl+Alt+Del that the worker asks for.
#include <windows.h>

#include <atomic>
#include <memory>

#include "platform/handle_win.h"

namespace service {

// Set by the control handler, read by the service's loop once per pass; each holds a reference.
using ServiceStopFlag = std::shared_ptr<std::atomic<bool>>;

// The service's entry point, run by the dispatcher on a thread of its own; returns when the service
// stops. The arguments are not used.
void WINAPI service_main(DWORD argc, LPWSTR* argv);
// Stop and shutdown set the flag that context (a ServiceStopFlag*) points to; interrogate is
// answered; everything else is not implemented.
DWORD WINAPI handle_control(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);
// SendSAS through sas.dll where the system provides it; every outcome is logged.
void raise_ctrl_alt_del();
// The named event the worker's requests set and the service waits on; auto-reset, so that the
// requests within one wait become one Ctrl+Alt+Del. Only SYSTEM and the service's own account may
// use it (sas_event_sddl). Invalid, with a WARN line, when it cannot be made or when it exists
// already: one that another program made first is never used.
UniqueHandle make_ctrl_alt_del_event();

}  // namespace service
