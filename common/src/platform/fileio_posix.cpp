#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fd_posix.h"
#include "platform/file_trust.h"
#include "platform/fileio.h"
#include "platform/os_error.h"
#include "text/textfmt.h"
#include "platform/system_text.h"

namespace fileio {

namespace {

// A name carries 64 random bits: a clash is all but impossible, and a few tries outlast one.
constexpr int TEMP_NAME_TRIES = 16;

ErrorKind kind_of(int code) { return os_error::file_kind(static_cast<std::uint32_t>(code)); }
std::string os_text(int code) { return os_error::text(static_cast<std::uint32_t>(code)); }


// A temporary name beside path that another user of the folder cannot guess: the file is then made
// new or not at all, so a planted file or link of that name is never written through.
std::string temp_name(const std::string& path) {
  return textfmt::format("{}.{}.tmp", path, textutil::random_hex(8));
}

// Gives the new file the owner and mode of the file it replaces, so a save keeps who may read the
// settings. Returns 0, or the error; a missing old file leaves the new one as it was made.
int keep_protection(int fd, const std::string& path) {
  struct stat old {};
  if (::stat(path.c_str(), &old) != 0) return errno == ENOENT ? 0 : errno;
  struct stat made {};
  if (::fstat(fd, &made) != 0) return errno;
  // Owner first: a change of owner may clear mode bits.
  if ((old.st_uid != made.st_uid || old.st_gid != made.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return errno;
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return errno;
  return 0;
}

}  // namespace

Result<std::optional<std::string>> read_file(const std::string& path, std::size_t max_bytes, Writers writers) {
  // Non-blocking, so a named pipe in the file's place cannot hold the caller.
  fd::Owned fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    int code = errno;
    if (code == ENOENT || code == ENOTDIR) return std::optional<std::string>();
    return io_error(kind_of(code), textfmt::format("could not open {}: {}", path, os_text(code)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    int code = errno;
    return io_error(kind_of(code), textfmt::format("could not read {}: {}", path, os_text(code)));
  }
  if (!S_ISREG(info.st_mode))
    return io_error(ErrorKind::InvalidData, textfmt::format("{} is not a regular file", path));
  if (writers == Writers::Protected) {
    if (auto checked = file_trust::check_protected(file_trust::read_facts(fd.get()), path); !checked)
      return std::unexpected(checked.error());
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      int code = errno;
      if (code == EINTR) continue;
      return io_error(kind_of(code), textfmt::format("could not read {}: {}", path, os_text(code)));
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
      return io_error(ErrorKind::InvalidData, textfmt::format("{} is larger than {} bytes", path, max_bytes));
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(bytes));
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
  std::string temp;
  int create_error = 0;
  int created = -1;
  for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
    temp = temp_name(path);
    // Owner only until the old file's rights are copied: the file holds the device secret.
    created = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created >= 0) break;
    create_error = errno;
    if (create_error != EEXIST) break;
  }
  fd::Owned fd(created);
  if (fd.get() < 0) {
    return io_error(kind_of(create_error),
                    textfmt::format("could not write {}: {}", path, os_text(create_error)));
  }
  auto failed = [&](int code, std::string_view what) {
    if (fd.get() >= 0) fd.close();
    ::unlink(temp.c_str());
    return io_error(kind_of(code), textfmt::format("could not {} {}: {}", what, path, os_text(code)));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return failed(errno, "write");
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (int code = keep_protection(fd.get(), path)) return failed(code, "keep the access rights of");
  if (::fsync(fd.get()) != 0) return failed(errno, "write");
  if (fd.close() != 0) return failed(errno, "write");
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno, "replace");
  return {};
}

Result<void> replace_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int code = errno;
    return io_error(kind_of(code), textfmt::format("could not move {} to {}: {}", from, to, os_text(code)));
  }
  return {};
}

Result<void> create_dirs(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  std::error_code ignored;
  if (error && !std::filesystem::is_directory(path, ignored)) {
    return io_error(kind_of(error.value()), os_text(error.value()));
  }
  return {};
}

Result<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  int code = errno;
  return io_error(kind_of(code), textfmt::format("could not delete {}: {}", path, os_text(code)));
}

}  // namespace fileio
