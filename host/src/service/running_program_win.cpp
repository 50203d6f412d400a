#include "service/running_program_win.h"

// psapi.h needs windows.h first.
#include <psapi.h>

#include "platform/os_error.h"
#include "platform/own_path_win.h"
#include "platform/wide_win.h"
#include "text/textfmt.h"

namespace service {
namespace {

std::optional<FileIdentity> identity_of_handle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The file the loaded image was mapped from, by the name the system gives it now (after any
// rename): "\Device\HarddiskVolume3\...", or "\??\Z:\..." under wine.
std::optional<FileIdentity> image_identity() {
  std::wstring name(32768, L'\0');
  DWORD length = GetMappedFileNameW(GetCurrentProcess(), GetModuleHandleW(nullptr), name.data(),
                                    static_cast<DWORD>(name.size()));
  if (length == 0) return std::nullopt;
  name.resize(length);
  constexpr std::wstring_view DOS_DEVICES = L"\\??\\";
  // Win32 reaches a device path through GLOBALROOT, and the DOS devices' own prefix as "\\?\".
  if (name.starts_with(DOS_DEVICES))
    return file_identity(wide::to_utf8(L"\\\\?\\" + name.substr(DOS_DEVICES.size())));
  return file_identity(wide::to_utf8(L"\\\\?\\GLOBALROOT" + name));
}

}  // namespace

std::expected<std::string, std::string> program_path() {
  auto path = program::own_path();
  if (!path) return std::unexpected(path.error());
  return wide::to_utf8(*path);
}

std::expected<RunningProgram, std::string> RunningProgram::open() {
  auto path = program::own_path();
  if (!path) return std::unexpected(path.error());
  // No write or delete sharing: the file stays as it is, under its name, while it is copied.
  UniqueHandle file(CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return std::unexpected(
        textfmt::format("Couldn't open {}: {}", wide::to_utf8(*path), os_error::text(GetLastError())));
  }
  auto opened = identity_of_handle(file.get());
  if (!opened) {
    return std::unexpected(textfmt::format("Couldn't tell which file {} is: {}", wide::to_utf8(*path),
                                           os_error::text(GetLastError())));
  }
  return RunningProgram(std::move(file), *opened, image_identity());
}

}  // namespace service
