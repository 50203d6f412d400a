// Natively there are no sessions or SIDs: the signed-in user is the process's own, the ticket has
// mode 0600, and a ticket is trusted when root or the process's own user owns it and neither its
// group nor others may write it.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ipc/ticket_file.h"
#include "platform/fd_posix.h"
#include "platform/file_trust.h"
#include "platform/os_error.h"

namespace ipc::ticket_file {

namespace {
constexpr std::size_t MAX_TICKET_BYTES = 4096;
}  // namespace

std::uint32_t own_session_id() { return 0; }

std::optional<std::string> signed_in_user_sid(std::uint32_t) { return std::to_string(geteuid()); }

bool write_protected(const std::string& path, const std::string&, const std::string& contents) {
  // Unlinking removes a link itself; the new file is made only where nothing has the name.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  fd::Owned file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) return false;
  for (std::size_t done = 0; done < contents.size();) {
    ssize_t wrote = ::write(file.get(), contents.data() + done, contents.size() - done);
    if (wrote < 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

Result<std::string> read_trusted(const std::string& path) {
  fd::Owned file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) return std::unexpected(os_error::last_file_error());
  auto facts = file_trust::read_facts(file.get());
  if (!facts) return std::unexpected(facts.error());
  switch (file_trust::judge(facts->security, false, file_trust::own_account())) {
    case file_trust::Verdict::OtherOwner:
      return io_error(ErrorKind::PermissionDenied, "the ticket is not owned by root or this user");
    case file_trust::Verdict::OthersMayChange:
      return io_error(ErrorKind::PermissionDenied, "other users can change the ticket");
    case file_trust::Verdict::Trusted:
      break;
  }
  std::string text(MAX_TICKET_BYTES + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    ssize_t got = ::read(file.get(), text.data() + size, text.size() - size);
    if (got < 0) return std::unexpected(os_error::last_file_error());
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size > MAX_TICKET_BYTES) return io_error(ErrorKind::InvalidData, "the ticket is too large");
  text.resize(size);
  return text;
}

}  // namespace ipc::ticket_file
