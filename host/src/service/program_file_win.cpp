/*
 * Replaces an installed program file through a fixed order of steps. write_new copies source into
 * a fresh file beside the target. set_aside renames the old target away, retrying while another
 * process holds it. move_new_into_place then renames the new file onto the target's name. written_
 * and in_place_ record what remove_new must undo, and restore puts an aside file back once the
 * target name is free. The free helpers find programs that were set aside and delete them, now or
 * at the next restart.
 */
#include "service/program_file_win.h"

#include <array>

#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/system_text.h"
#include "platform/wide_win.h"
#include "service/installation.h"
#include "text/textfmt.h"

namespace service {
namespace {

// 64 KiB per read, held in a stack buffer.
constexpr DWORD COPY_CHUNK = 64 * 1024;

std::string copy_failed(const std::string& target, DWORD code) {
  return textfmt::format("Couldn't copy QuorvaneHost.exe to {}: {}", target, os_error::text(code));
}

// Every byte of source from its start into file.
bool copy_bytes(HANDLE source, HANDLE file) {
  LARGE_INTEGER start{};
  // The source is rewound so that the whole file is copied even if it has already been read from.
  if (!SetFilePointerEx(source, start, nullptr, FILE_BEGIN)) return false;
  std::array<char, COPY_CHUNK> buffer;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source, buffer.data(), COPY_CHUNK, &got, nullptr)) return false;
    if (got == 0) return true;
    DWORD written = 0;
    // A short write counts as a failure.
    if (!WriteFile(file, buffer.data(), got, &written, nullptr) || written != got) return false;
  }
}

// These codes make set_aside try again rather than fail.
bool held_by_another_process(DWORD code) {
  // A file open without delete sharing is a sharing violation; some file systems say access denied
  // or lock violation.
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_USER_MAPPED_FILE;
}

std::string folder_of(const std::string& path) {
  auto slash = path.find_last_of("\\/");
  // With no separator, the current folder "." is used. For example, "C:\Apps\x.exe" gives
  // "C:\Apps".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A new name in target's folder for a program set aside.
std::wstring aside_name(const std::string& target) {
  return wide::to_utf16(
      textfmt::format("{}\\{}{}", folder_of(target), SET_ASIDE_PREFIX, textutil::random_hex(8)));
}

}  // namespace

std::expected<void, std::string> ProgramReplacement::write_new() {
  // A new name beside the target, made new or not at all.
  const std::wstring temp = wide::to_utf16(textfmt::format("{}.{}.new", target_, textutil::random_hex(8)));
  UniqueHandle file(
      CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(copy_failed(target_, GetLastError()));
  bool written = copy_bytes(source_, file.get()) && FlushFileBuffers(file.get());
  // Taken right after the copy and flush, so that a later close failure does not replace the first
  // error.
  DWORD code = GetLastError();
  if (!file.close() && written) {
    written = false;
    code = GetLastError();
  }
  if (!written) {
    // A partly written file is not left behind.
    DeleteFileW(temp.c_str());
    return std::unexpected(copy_failed(target_, code));
  }
  // Set only on success, so remove_new does nothing after a failed write.
  written_ = temp;
  return {};
}

std::expected<std::optional<std::string>, std::string> ProgramReplacement::set_aside() {
  const std::wstring target = wide::to_utf16(target_);
  const std::wstring aside = aside_name(target_);
  bool missing = false;
  // The lambda is repeated while its Attempt says the file is busy; an empty returned text means
  // the move happened.
  std::string error = retry_while_busy(
      [&] {
        // Without MOVEFILE_REPLACE_EXISTING the move fails if the random name is already taken.
        if (MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return Attempt{};
        DWORD code = GetLastError();
        // A missing target is not an error: there is nothing to set aside or restore, so nullopt
        // is returned.
        missing = code == ERROR_FILE_NOT_FOUND;
        if (missing) return Attempt{};
        return Attempt{held_by_another_process(code), copy_failed(target_, code)};
      },
      waits_);
  if (!error.empty()) return std::unexpected(error);
  if (missing) return std::nullopt;
  return wide::to_utf8(aside);
}

std::expected<void, std::string> ProgramReplacement::move_new_into_place() {
  // This fails while the target name is still taken, so set_aside must come first.
  if (!MoveFileExW(written_.c_str(), wide::to_utf16(target_).c_str(), MOVEFILE_WRITE_THROUGH))
    return std::unexpected(copy_failed(target_, GetLastError()));
  in_place_ = true;
  return {};
}

void ProgramReplacement::remove_new() {
  if (written_.empty()) return;
  if (in_place_) {
    const std::wstring target = wide::to_utf16(target_);
    // Its service's process may not have ended yet; set aside, it goes at the next install.
    if (!DeleteFileW(target.c_str())) MoveFileExW(target.c_str(), aside_name(target_).c_str(), 0);
  } else {
    DeleteFileW(written_.c_str());
  }
  // Clearing both fields makes a second call do nothing.
  written_.clear();
  in_place_ = false;
}

std::expected<void, std::string> ProgramReplacement::restore(const std::string& aside) {
  // Fails if something is already at the target name, so remove_new must run first.
  if (!MoveFileExW(wide::to_utf16(aside).c_str(), wide::to_utf16(target_).c_str(), MOVEFILE_WRITE_THROUGH))
    return std::unexpected(os_error::text(GetLastError()));
  return {};
}

std::vector<std::string> set_aside_programs(const std::string& folder) {
  std::vector<std::string> found;
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(wide::to_utf16(folder + "\\*").c_str(), &entry);
  // A missing or unreadable folder gives an empty list.
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    std::string name = wide::to_utf8(entry.cFileName);
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_set_aside_program(name))
      found.push_back(folder + "\\" + name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

bool remove_file(const std::string& path) { return DeleteFileW(wide::to_utf16(path).c_str()) != 0; }

void remove_at_restart(const std::string& path) {
  // A null destination with MOVEFILE_DELAY_UNTIL_REBOOT registers the file for deletion at
  // restart. The result is ignored.
  MoveFileExW(wide::to_utf16(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace service
