#include "ipc/listener_owner.h"

#include <algorithm>

#include "text/textfmt.h"

namespace ipc {

std::expected<void, std::string> check_listener(OwnerQueries& queries, std::uint16_t port) {
  auto pids = queries.listeners(port);
  if (!pids) return std::unexpected(std::string("the system's table of listening ports could not be read"));
  // The listener may have gone since the connection was made; then nobody can be trusted with it.
  if (pids->empty()) return std::unexpected(std::string("nobody listens there any more"));
  std::ranges::sort(*pids);
  const auto [first_repeat, end] = std::ranges::unique(*pids);
  pids->erase(first_repeat, end);
  std::optional<std::string> own_user;
  std::optional<service::FileIdentity> installed;
  for (std::uint32_t pid : *pids) {
    if (pid == 0) return std::unexpected(std::string("the system does not tell which process listens"));
    auto user = queries.user_of(pid);
    if (!user) return std::unexpected(textfmt::format("the user of process {} is unknown", pid));
    if (*user != LOCAL_SYSTEM_SID) {
      if (!own_user) own_user = queries.own_user();
      if (!own_user) return std::unexpected(std::string("this process's own user is unknown"));
      if (*user != *own_user) return std::unexpected(textfmt::format("process {} runs as another user ({})", pid, *user));
    }
    auto program = queries.program_of(pid);
    if (!program) return std::unexpected(textfmt::format("the program of process {} is unknown", pid));
    if (!installed) installed = queries.installed_program();
    if (!installed) return std::unexpected(std::string("the installed program cannot be read"));
    if (*program != *installed)
      return std::unexpected(textfmt::format("process {} does not run the installed program", pid));
  }
  return {};
}

}  // namespace ipc
