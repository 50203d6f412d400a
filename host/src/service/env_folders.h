#pragma once
// Folders under the system's ProgramData and ProgramFiles: the machine-wide data folder and the
// install folder.
#include <string>
#include <string_view>

namespace service {

// The folder shared by the service, its worker and the IPC tickets. Creates nothing.
std::string machine_data_dir();

// name joined to the folder that the environment variable names, or to fallback when the variable
// is missing or not valid text.
std::string folder_from_env(std::string_view variable, std::string_view fallback, std::string_view name);

}  // namespace service
