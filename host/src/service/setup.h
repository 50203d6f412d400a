#pragma once
// The set-up side of the Windows service: the one-shot installer and uninstaller, the query whether
// it is installed, and the elevated relaunch through which the window asks for either.
#include <expected>
#include <string>
#include <string_view>

namespace service {

// What a failed call to the service manager reads as, in every text of the service's set-up and run
// (the system's error code is not part of it).
inline constexpr std::string_view SERVICE_CALL_FAILED = "IO error in winapi call";

// Both must run elevated; the error is a text ready to show.
std::expected<void, std::string> install();
std::expected<void, std::string> uninstall(bool report_missing);
// True when the service can be opened for status queries; every failure gives false.
bool is_installed();
// Launches an elevated copy of this program with the arguments; does not wait for it.
std::expected<void, std::string> run_elevated(std::string_view arguments);
// INFO "service: {}": every line of the service's set-up and run has this form.
void log_step(std::string_view text);

}  // namespace service
