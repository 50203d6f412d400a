/*
 * The POSIX side of filesys uses the stat family for metadata and listings and wraps descriptors
 * in File. create_new keeps a descriptor of the parent folder and the leaf name beside the file's
 * descriptor. remove then checks that pair against fstat so it deletes only the file it made, and
 * close releases both descriptors. Failures go through os_error::last_file_error, so errno has to
 * be read before another call can change it.
 */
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
  // After stat, which follows links, is_link is false; only the no-follow calls can set it, and
  // then size is the link's own.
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

Result<void> read_dir(const std::string& path, const std::function<void(FolderEntry)>& take) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::unexpected(os_error::last_file_error());
  while (struct dirent* found = ::readdir(dir)) {
    std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // Measured without following links, so a link reports itself with is_link set; an entry gone
    // between readdir and fstatat is skipped.
    if (::fstatat(::dirfd(dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto meta = from_stat(info);
    take(FolderEntry{name, join(path, name), meta.is_dir, meta.is_link, meta.size});
  }
  ::closedir(dir);
  return {};
}

void File::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  if (folder_ >= 0) ::close(static_cast<int>(folder_));
  handle_ = -1;
  folder_ = -1;
}

Result<File> File::create_new(const std::string& path) {
  std::filesystem::path full(path);
  // A bare name such as "out.bin" has no parent path, so it is made in the current folder ".".
  std::string folder = full.has_parent_path() ? full.parent_path().native() : std::string(".");
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(os_error::last_file_error());
  // O_EXCL fails on any existing name, a dangling link included: nothing is opened through a link.
  int fd = ::openat(dir, full.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // errno is taken before close(dir) can overwrite it.
    IoError failed = os_error::last_file_error();
    ::close(dir);
    return std::unexpected(std::move(failed));
  }
  File file(fd);
  // The File now owns dir; its close() releases it.
  file.folder_ = dir;
  file.name_ = full.filename().native();
  return file;
}

Result<void> File::remove() {
  struct stat made {};
  struct stat named {};
  Result<void> removed;
  // Only while the name still holds the file that was made: another one put there is left alone.
  if (::fstat(static_cast<int>(handle_), &made) != 0 ||
      ::fstatat(static_cast<int>(folder_), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    removed = std::unexpected(os_error::last_file_error());
  } else if (made.st_dev != named.st_dev || made.st_ino != named.st_ino) {
    // Same name but another device or inode means the file was replaced, so it is reported as
    // missing and not unlinked.
    removed = std::unexpected(IoError{ErrorKind::Other, os_error::text(ENOENT)});
  } else if (::unlinkat(static_cast<int>(folder_), name_.c_str(), 0) != 0) {
    removed = std::unexpected(os_error::last_file_error());
  }
  // Closed on every path, so the File is empty after remove whether or not the deletion happened.
  close();
  return removed;
}

Result<File> File::open_read(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; files ignore the flag, so it is cleared.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error::last_file_error());
  // Wrapped before the fcntl calls, so an early return still closes the descriptor.
  File file(fd);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(os_error::last_file_error());
  return file;
}

bool File::is_regular() const {
  struct stat info {};
  return ::fstat(static_cast<int>(handle_), &info) == 0 && S_ISREG(info.st_mode);
}

Result<void> File::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error::last_file_error());
    }
    // Short writes are normal: the span advances by what was written and the loop writes the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return {};
}

Result<std::size_t> File::read_some(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    // A read interrupted by a signal is retried; 0 reaches the caller as the end of the file.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(os_error::last_file_error());
  }
}

}  // namespace filesys
