#pragma once
// The Windows known folders the program uses (the calling user's), as UTF-8 paths.
#include <optional>
#include <string>

namespace paths {
std::optional<std::string> roaming_app_data();
std::optional<std::string> downloads_dir();
std::optional<std::string> home_dir();

// A user's access token (a Windows HANDLE) as a plain value; the caller keeps it open.
using UserToken = void*;
// The Downloads folder of the user the token stands for, not of the calling process.
std::optional<std::string> downloads_dir_of(UserToken token);
}  // namespace paths
