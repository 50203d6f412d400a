#pragma once
// The worker's request to the service for Ctrl+Alt+Del: only the service may raise the secure
// attention sequence, so the worker asks it through a named event.
#include <string_view>

namespace service {

// Auto-reset: requests within one of the service's waits become one Ctrl+Alt+Del.
inline constexpr std::string_view SAS_EVENT_NAME = "Global\\QuorvaneSAS";

// True only when the request reached the service; it does not wait for the service to act.
bool request_ctrl_alt_del();

}  // namespace service
