#pragma once
// Which file a path names, whatever the spelling: two paths to one file (8.3 names, "..", another
// letter case, a link) give the same identity, and a copy does not.
#include <cstdint>
#include <optional>
#include <string>

namespace service {

struct FileIdentity {
  std::uint32_t volume = 0;  // the volume's serial number
  std::uint64_t index = 0;   // the file's index on that volume
  bool operator==(const FileIdentity&) const = default;
};

// Windows only (file_identity_win.cpp): none when the file cannot be opened or asked.
std::optional<FileIdentity> file_identity(const std::string& path);

}  // namespace service
