#pragma once
// Cheap questions about the Windows service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace service {

inline constexpr std::string_view SERVICE_NAME = "QuorvaneService";

// True only when the service exists and is running (start or stop pending is not running); every
// failure gives false.
bool is_running();
// True when the service runs or is starting (start pending): a start that is under way will run the
// worker in a moment, so the start-up treats it as the service. Every failure gives false.
bool is_running_or_starting();
// The id of the running service's process; none when it does not run or cannot be asked.
std::optional<std::uint32_t> running_process();

}  // namespace service
