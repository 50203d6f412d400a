#include <windows.h>

#include <algorithm>

#include "platform/filesys.h"
#include "platform/handle_win.h"
#include "platform/os_error.h"
#include "platform/wide_win.h"

namespace filesys {

namespace {

std::uint64_t size_of(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// Symbolic links and junctions; other reparse points (cloud placeholders, deduplicated files) are
// ordinary files and folders to the user. No reparse point has the tag 0: a listing that reports
// none (Wine does so for its links) is taken for a link.
bool is_link_tag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == 0);
}

bool is_folder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

HANDLE raw(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A drive without a disk in it must fail the call, not ask the person at the computer to insert
// one in a box that holds the calling thread until someone answers it.
class QuietDriveErrors {
 public:
  QuietDriveErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &earlier_); }
  ~QuietDriveErrors() { SetThreadErrorMode(earlier_, nullptr); }
  QuietDriveErrors(const QuietDriveErrors&) = delete;
  QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;

 private:
  DWORD earlier_ = 0;
};

}  // namespace

std::filesystem::path to_path(std::string_view text) { return std::filesystem::path(wide::to_utf16(text)); }

std::string to_text(const std::filesystem::path& path) { return wide::to_utf8(path.native()); }

Result<Metadata> metadata(const std::string& path) {
  QuietDriveErrors quiet;
  std::wstring wide = wide::to_utf16(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(os_error::last_file_error());
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return Metadata{(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, false,
                    size_of(data.nFileSizeHigh, data.nFileSizeLow)};
  }
  // A reparse point: opening it follows it to what it names (backup semantics open folders too).
  UniqueHandle target(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!target.valid() || !GetFileInformationByHandle(target.get(), &info)) {
    return std::unexpected(os_error::last_file_error());
  }
  return Metadata{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, false,
                  size_of(info.nFileSizeHigh, info.nFileSizeLow)};
}

bool name_taken(const std::string& path) {
  return GetFileAttributesW(wide::to_utf16(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<void> read_dir(const std::string& path, const std::function<void(FolderEntry)>& take) {
  QuietDriveErrors quiet;
  std::wstring folder = wide::to_utf16(path);
  std::wstring pattern = folder;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  WIN32_FIND_DATAW data{};
  HANDLE found = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
  if (found == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A drive root has no "." entry: an empty one finds nothing at all.
    if (code == ERROR_FILE_NOT_FOUND && is_folder(folder)) return {};
    return std::unexpected(IoError{os_error::file_kind(code), os_error::text(code)});
  }
  do {
    std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.name = wide::to_utf8(name);
    entry.path = join(path, entry.name);
    entry.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.is_link = is_link_tag(data.dwFileAttributes, data.dwReserved0);
    entry.size = size_of(data.nFileSizeHigh, data.nFileSizeLow);
    take(std::move(entry));
  } while (FindNextFileW(found, &data));
  FindClose(found);
  return {};
}

void File::close() {
  if (handle_ != -1) CloseHandle(raw(handle_));
  handle_ = -1;
}

Result<File> File::create_new(const std::string& path) {
  // CREATE_NEW fails on any existing name, a link included: nothing is opened through a link.
  // DELETE is granted now, to whoever creates the file, for remove() to use later.
  HANDLE handle = CreateFileW(wide::to_utf16(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(os_error::last_file_error());
  return File(reinterpret_cast<std::intptr_t>(handle));
}

Result<void> File::remove() {
  // Marked on the handle, the file goes when its last handle closes, wherever it is by then.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  Result<void> marked;
  if (!SetFileInformationByHandle(raw(handle_), FileDispositionInfo, &disposition, sizeof disposition)) {
    marked = std::unexpected(os_error::last_file_error());
  }
  close();
  return marked;
}

Result<File> File::open_read(const std::string& path) {
  HANDLE handle = CreateFileW(wide::to_utf16(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(os_error::last_file_error());
  return File(reinterpret_cast<std::intptr_t>(handle));
}

bool File::is_regular() const {
  // Pipes, consoles and devices are not of the disk type; a folder needs backup semantics to open,
  // but is refused here too.
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(raw(handle_)) == FILE_TYPE_DISK && GetFileInformationByHandle(raw(handle_), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Result<void> File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(raw(handle_), bytes.data(), chunk, &wrote, nullptr)) {
      return std::unexpected(os_error::last_file_error());
    }
    bytes = bytes.subspan(wrote);
  }
  return {};
}

Result<std::size_t> File::read_some(std::span<std::uint8_t> buffer) {
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!ReadFile(raw(handle_), buffer.data(), want, &got, nullptr)) {
    return std::unexpected(os_error::last_file_error());
  }
  return got;
}

}  // namespace filesys
