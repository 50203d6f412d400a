#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/filesys.h"
#include "platform/os_error.h"

namespace filesys {

namespace {

Metadata from_stat(const struct stat& info) {
  return Metadata{S_ISDIR(info.st_mode), S_ISLNK(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace

std::filesystem::path to_path(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string to_text(const std::filesystem::path& path) { return path.native(); }

Result<Metadata> metadata(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error::last_file_error());
  return from_stat(info);
}

bool name_taken(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Result<std::vector<FolderEntry>> read_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::unexpected(os_error::last_file_error());
  std::vector<FolderEntry> entries;
  while (struct dirent* found = ::readdir(dir)) {
    std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto meta = from_stat(info);
    entries.push_back(FolderEntry{name, join(path, name), meta.is_dir, meta.is_link, meta.size});
  }
  ::closedir(dir);
  return entries;
}

Result<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_error::last_file_error());
  return {};
}

void File::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<File> File::create_new(const std::string& path) {
  // O_EXCL fails on any existing name, a dangling link included: nothing is opened through a link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error::last_file_error());
  return File(fd);
}

Result<File> File::open_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error::last_file_error());
  return File(fd);
}

Result<void> File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error::last_file_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return {};
}

Result<std::size_t> File::read_some(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(os_error::last_file_error());
  }
}

}  // namespace filesys
