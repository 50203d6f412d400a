#pragma once
// The running program's own file, which the installer copies and the service starts as its worker.
#include <expected>
#include <string>

namespace service {

// The full path; the error is the system's text of the failure.
std::expected<std::string, std::string> program_path();

}  // namespace service
