#pragma once
// The Windows known folders the program uses (the calling user's), as UTF-8 paths.
#include <optional>
#include <string>

namespace paths {
std::optional<std::string> roaming_app_data();
std::optional<std::string> downloads_dir();
std::optional<std::string> home_dir();
}  // namespace paths
