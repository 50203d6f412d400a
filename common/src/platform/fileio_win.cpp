#include <windows.h>

#include <algorithm>

#include "platform/file_trust.h"
#include "platform/fileio.h"
#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/wide_win.h"
#include "text/textfmt.h"
#include "platform/system_text.h"

namespace fileio {

namespace {

// A name carries 64 random bits: a clash is all but impossible, and a few tries outlast one.
constexpr int TEMP_NAME_TRIES = 16;

ErrorKind kind_of(DWORD code) { return os_error::file_kind(code); }
std::string os_text(DWORD code) { return os_error::text(code); }

std::wstring native(const std::string& path) {
  std::wstring wide = wide::to_utf16(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

// A temporary name beside path that another user of the folder cannot guess: the file is then made
// new or not at all, so a planted file or link of that name is never written through.
std::string temp_name(const std::string& path) {
  return textfmt::format("{}.{}.tmp", path, textutil::random_hex(8));
}

// Wine's ReplaceFileW cannot find the folder of a bare file name, so it is given the whole path.
std::wstring full_path(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

bool is_folder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Result<std::optional<std::string>> read_file(const std::string& path, std::size_t max_bytes, Writers writers) {
  // Sharing everything lets a writer replace the file while we read it.
  UniqueHandle file(CreateFileW(native(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return io_error(kind_of(code), textfmt::format("could not open {}: {}", path, os_text(code)));
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return io_error(ErrorKind::InvalidData, textfmt::format("{} is not a regular file", path));
  }
  // Checked on the handle that is read, so the file cannot be swapped in between.
  if (writers == Writers::Protected) {
    if (auto checked = file_trust::check_protected(file_trust::read_facts(file.get()), path); !checked)
      return std::unexpected(checked.error());
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      DWORD code = GetLastError();
      return io_error(kind_of(code), textfmt::format("could not read {}: {}", path, os_text(code)));
    }
    if (got == 0) break;
    if (bytes.size() + got > max_bytes) {
      return io_error(ErrorKind::InvalidData, textfmt::format("{} is larger than {} bytes", path, max_bytes));
    }
    bytes.append(buffer, got);
  }
  return std::optional<std::string>(std::move(bytes));
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
  std::wstring temp;
  UniqueHandle file;
  DWORD create_error = 0;
  for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
    temp = native(temp_name(path));
    file = UniqueHandle(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) break;
    create_error = GetLastError();
    if (create_error != ERROR_FILE_EXISTS && create_error != ERROR_ALREADY_EXISTS) break;
  }
  if (!file.valid()) {
    return io_error(kind_of(create_error),
                    textfmt::format("could not write {}: {}", path, os_text(create_error)));
  }
  auto failed = [&](std::string_view what) {
    DWORD code = GetLastError();
    if (file.valid()) file.close();
    DeleteFileW(temp.c_str());
    return io_error(kind_of(code), textfmt::format("could not {} {}: {}", what, path, os_text(code)));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr)) return failed("write");
    done += wrote;
  }
  if (!FlushFileBuffers(file.get())) return failed("write");
  if (!file.close()) return failed("write");
  // ReplaceFileW gives the new file the old one's access rights; a move would give it the folder's.
  std::wstring target = full_path(native(path));
  if (!ReplaceFileW(target.c_str(), temp.c_str(), nullptr, 0, nullptr, nullptr)) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return failed("replace");
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return failed("replace");
    }
  }
  return {};
}

Result<void> replace_file(const std::string& from, const std::string& to) {
  if (!MoveFileExW(native(from).c_str(), native(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    return io_error(kind_of(code), textfmt::format("could not move {} to {}: {}", from, to, os_text(code)));
  }
  return {};
}

Result<void> create_dirs(const std::string& path) {
  std::wstring wide = native(path);
  while (wide.size() > 1 && wide.back() == L'\\') wide.pop_back();
  // Every prefix that ends before a separator is tried; those that are roots, shares or already
  // there fail harmlessly, and only the folder itself decides the outcome.
  for (std::size_t at = wide.find(L'\\'); at != std::wstring::npos; at = wide.find(L'\\', at + 1)) {
    std::wstring prefix = wide.substr(0, at);
    if (!prefix.empty() && !is_folder(prefix)) CreateDirectoryW(prefix.c_str(), nullptr);
  }
  if (CreateDirectoryW(wide.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  if (is_folder(wide)) return {};
  return io_error(kind_of(code), os_text(code));
}

Result<void> remove_file(const std::string& path) {
  if (DeleteFileW(native(path).c_str())) return {};
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return io_error(kind_of(code), textfmt::format("could not delete {}: {}", path, os_text(code)));
}

}  // namespace fileio
