#pragma once
// The worker's request to the service for Ctrl+Alt+Del: only the service may raise the secure
// attention sequence, so the worker asks it through a named event.
namespace service {

// True only when the request reached the service; it does not wait for the service to act.
bool request_ctrl_alt_del();

}  // namespace service
