#pragma once
// Environment variables and the command line as UTF-8 (the Win32 side reads them as UTF-16).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace env {
// The variable's value; none when it is not set or not valid Unicode. Set but empty gives "".
std::optional<std::string> get(std::string_view name);
// Sets the variable for this process and the children it starts.
bool set(std::string_view name, std::string_view value);
// This process's whole argument list, the program path first; empty when it cannot be read.
std::vector<std::string> command_line();
}  // namespace env
