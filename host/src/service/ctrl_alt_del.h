#pragma once
// The worker's request to the service for Ctrl+Alt+Del: only the service may raise the secure
// attention sequence, so the worker asks it through a named event.
#include <string>
#include <string_view>

namespace service {

// Auto-reset: requests within one of the service's waits become one Ctrl+Alt+Del.
inline constexpr std::string_view SAS_EVENT_NAME = "Global\\QuorvaneSAS";

// The event's rights: SYSTEM and the account the service runs as, which its worker runs as too
// (LocalSystem on Windows; the one user under wine), and nobody else, so that no other program can
// set it (Ctrl+Alt+Del over and over) or take its signals. Protected: nothing is inherited.
std::string sas_event_sddl(std::string_view own_account);

// True only when the request reached the service; it does not wait for the service to act.
bool request_ctrl_alt_del();

}  // namespace service
