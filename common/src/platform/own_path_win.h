#pragma once
// The running program's own file: the installer copies it, the Run key and the relaunches start it.
#include <expected>
#include <string>

namespace program {

// The full path, however long; the error is the system's text of the failure.
std::expected<std::wstring, std::string> own_path();

}  // namespace program
