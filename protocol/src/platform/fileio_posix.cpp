#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fileio.h"
#include "textfmt.h"

namespace fileio {

namespace {

ErrorKind kind_of(int code) {
  return code == EACCES || code == EPERM || code == EROFS ? ErrorKind::PermissionDenied : ErrorKind::Other;
}

std::string os_text(int code) { return textfmt::format("{} (os error {})", std::strerror(code), code); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so a failure of the close itself is seen.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::optional<std::string>> read_file(const std::string& path, std::size_t max_bytes) {
  // Non-blocking, so a named pipe in the file's place cannot hold the caller.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
  static std::atomic<unsigned> counter{0};
  std::string temp =
      textfmt::format("{}.{}-{}.tmp", path, static_cast<long>(::getpid()), counter.fetch_add(1));
  auto failed = [&](int code, std::string_view what) {
    ::unlink(temp.c_str());
    return io_error(kind_of(code), textfmt::format("could not {} {}: {}", what, path, os_text(code)));
  };
  // Owner only: the file holds the device secret.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    int code = errno;
    return io_error(kind_of(code), textfmt::format("could not write {}: {}", path, os_text(code)));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return failed(errno, "write");
    }
    done += static_cast<std::size_t>(wrote);
  }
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
    return io_error(kind_of(error.value()),
                    textfmt::format("could not create the folder {}: {} (os error {})", path, error.message(),
                                    error.value()));
  }
  return {};
}

Result<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  int code = errno;
  return io_error(kind_of(code), textfmt::format("could not delete {}: {}", path, os_text(code)));
}

}  // namespace fileio
