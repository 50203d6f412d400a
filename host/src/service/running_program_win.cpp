#include "service/running_program_win.h"

// psapi.h needs windows.h first.
#include <psapi.h>

#include <array>

#include "platform/os_error.h"
#include "platform/own_path_win.h"
#include "platform/wide_win.h"
#include "text/textfmt.h"
#include "platform/system_text.h"

namespace service {
namespace {

constexpr DWORD COPY_CHUNK = 64 * 1024;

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

std::string copy_failed(const std::string& target, DWORD code) {
  return textfmt::format("Couldn't copy QuorvaneHost.exe to {}: {}", target, os_error::text(code));
}

// Every byte of source from its start into file.
bool copy_bytes(HANDLE source, HANDLE file) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(source, start, nullptr, FILE_BEGIN)) return false;
  std::array<char, COPY_CHUNK> buffer;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source, buffer.data(), COPY_CHUNK, &got, nullptr)) return false;
    if (got == 0) return true;
    DWORD written = 0;
    if (!WriteFile(file, buffer.data(), got, &written, nullptr) || written != got) return false;
  }
}

bool held_by_another_process(DWORD code) {
  // A program that still runs cannot be replaced (access denied); a file open without sharing is
  // a sharing or lock violation.
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_USER_MAPPED_FILE;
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

std::expected<void, std::string> copy_into_place(HANDLE source, const std::string& target, Waits& waits) {
  // A new name beside the target, made new or not at all.
  const std::wstring temp = wide::to_utf16(textfmt::format("{}.{}.new", target, textutil::random_hex(8)));
  const std::wstring wide_target = wide::to_utf16(target);
  {
    UniqueHandle file(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(copy_failed(target, GetLastError()));
    bool copied = copy_bytes(source, file.get());
    DWORD code = GetLastError();
    if (!file.close() && copied) {
      copied = false;
      code = GetLastError();
    }
    if (!copied) {
      DeleteFileW(temp.c_str());
      return std::unexpected(copy_failed(target, code));
    }
  }
  std::string error = retry_while_busy(
      [&] {
        if (MoveFileExW(temp.c_str(), wide_target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
          return Attempt{};
        DWORD code = GetLastError();
        return Attempt{held_by_another_process(code), copy_failed(target, code)};
      },
      waits);
  if (!error.empty()) {
    DeleteFileW(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace service
