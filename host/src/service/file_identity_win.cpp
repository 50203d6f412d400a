/*
 * Identifies a file by its volume serial number and its 64-bit file index, read through a handle
 * opened only for attributes.
 */
#include <windows.h>

#include "platform/handle_win.h"
#include "platform/wide_win.h"
#include "service/file_identity.h"

namespace service {

std::optional<FileIdentity> file_identity(const std::string& path) {
  // All three share modes let it open while others are writing, reading or deleting the file.
  UniqueHandle file(CreateFileW(wide::to_utf16(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  // The high half goes on top: high 1 and low 2 give 0x100000002.
  return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace service
