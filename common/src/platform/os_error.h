#pragma once
// The system's own words for an error code, shared by the file and socket layers: one wording for
// every failure the user may read.
#include <cstdint>
#include <string>

#include "base/error.h"

namespace os_error {

// "Access is denied. (os error 5)": the system's text for a code of the platform's own kind
// (GetLastError or a Winsock code on Windows, errno elsewhere).
std::string text(std::uint32_t code);

// The kind of a file-system error code: a refusal of access is PermissionDenied, the rest Other.
ErrorKind file_kind(std::uint32_t code);

// The calling thread's last file-system error (GetLastError, errno), with prefix and ": " before the
// system's text when prefix is not empty.
IoError last_file_error(std::string_view prefix = {});

}  // namespace os_error
