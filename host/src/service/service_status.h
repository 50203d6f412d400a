#pragma once
// Cheap questions about the Windows service, and the machine-wide data folder it shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace service {

inline constexpr std::string_view SERVICE_NAME = "QuorvaneService";

// True only when the service exists and is running (start or stop pending is not running); every
// failure gives false.
bool is_running();
// The id of the running service's process; none when it does not run or cannot be asked.
std::optional<std::uint32_t> running_process();
// The folder shared by the service, its worker and the IPC tickets. Creates nothing.
std::string machine_data_dir();

// name joined to the folder that the environment variable names, or to fallback when the variable
// is missing or not valid text.
std::string folder_from_env(std::string_view variable, std::string_view fallback, std::string_view name);

}  // namespace service
