/*
 * The POSIX sink for append_as_process has no impersonation, so its aside calls do nothing. Each
 * line opens the file for appending, writes all of it and closes it, giving fstat's size for
 * rotation.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/logfile.h"

namespace logfile {

namespace {
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // A zero-byte write or any other error ends the attempt, and the rest of the text is dropped
    // instead of retried without end.
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// No thread here acts as another user.
class SystemSink final : public Sink {
 public:
  Aside set_aside_impersonation() noexcept override { return Aside::NotImpersonating; }
  bool put_back_impersonation() noexcept override { return true; }
  std::uintmax_t open_append_close(const std::string& path, std::string_view text) noexcept override {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    write_all(fd, text);
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    // An unknown size gives 0, which is never above a rotation size, so no move follows.
    return known ? static_cast<std::uintmax_t>(info.st_size) : 0;
  }
  void move_aside(const std::string& path, const std::string& predecessor) noexcept override {
    replace(path, predecessor);
  }
};

}  // namespace

bool append(const std::string& path, std::string_view text,
            const std::optional<Rotation>& rotation) noexcept {
  SystemSink sink;
  return append_as_process(sink, path, text, rotation);
}

// rename replaces an existing predecessor in one step; a failure leaves both names as they were.
void replace(const std::string& path, const std::string& predecessor) noexcept {
  (void)std::rename(path.c_str(), predecessor.c_str());
}

void write_stderr(std::string_view text) noexcept { write_all(STDERR_FILENO, text); }

}  // namespace logfile
