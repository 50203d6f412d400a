/*
 * Decides whether the process at the far end of the window's loopback connection may be given the
 * key. far_process picks that process out of table rows. check_listener asks an OwnerQueries for
 * it, then compares its program with the installed one and its user with the running service's
 * user. It stops at the first answer it cannot get.
 */
#include "ipc/listener_owner.h"

#include <algorithm>

#include "text/textfmt.h"

namespace ipc {

FarEnd far_process(std::span<const TcpRow> connections, std::span<const TcpRow> listeners, TcpEnd own,
                   TcpEnd peer) {
  // The far end's row mirrors ours: its local end is the peer and its remote end is our own end.
  auto row = std::ranges::find_if(connections, [&](const TcpRow& r) {
    return r.established && r.local_address == peer.address && r.local_port == peer.port &&
           r.remote_address == own.address && r.remote_port == own.port;
  });
  if (row == connections.end()) return FarEnd{};
  // A nonzero owner settles it; only a row with no owner falls back to the listeners.
  if (row->pid != 0) return FarEnd{row->pid};
  std::optional<std::uint32_t> listener;
  for (const TcpRow& r : listeners) {
    // A listener bound to address 0 (any address) also takes connections to the peer's address.
    if (r.local_port != peer.port || (r.local_address != peer.address && r.local_address != 0)) continue;
    // Two listeners that could take it: which one did is not known.
    if (listener && *listener != r.pid) return FarEnd{0};
    listener = r.pid;
  }
  // With no matching listener the result is 0, which check_listener refuses just like an owner the
  // system does not name.
  return FarEnd{listener.value_or(0)};
}

std::expected<void, std::string> check_listener(OwnerQueries& queries, TcpEnd own, std::uint16_t port) {
  auto found = queries.far_end(own, TcpEnd{LOOPBACK_ADDRESS, port});
  if (!found) return std::unexpected(std::string("the system's table of connections could not be read"));
  // The far end may have gone since the connection was made; then nobody can be trusted with it.
  if (!found->pid)
    return std::unexpected(std::string("nobody holds the other end of the connection any more"));
  const std::uint32_t pid = *found->pid;
  if (pid == 0)
    return std::unexpected(std::string("the system does not tell which process holds the other end"));
  auto program = queries.program_of(pid);
  if (!program) return std::unexpected(textfmt::format("the program of process {} is unknown", pid));
  auto installed = queries.installed_program();
  if (!installed) return std::unexpected(std::string("the installed program cannot be read"));
  // Both must match. The program check alone would pass the installed program run by another
  // account, and the user check alone would pass any program of the service's account.
  if (*program != *installed)
    return std::unexpected(textfmt::format("process {} does not run the installed program", pid));
  auto user = queries.user_of(pid);
  if (!user) return std::unexpected(textfmt::format("the user of process {} is unknown", pid));
  // The account is the service's, read from its running process rather than assumed.
  auto service = queries.service_process();
  if (!service) return std::unexpected(std::string("the Quorvane service's process is unknown"));
  auto service_user = queries.user_of(*service);
  if (!service_user)
    return std::unexpected(textfmt::format("the user of the service's process {} is unknown", *service));
  if (*user != *service_user)
    return std::unexpected(textfmt::format("process {} runs as another user ({})", pid, *user));
  return {};
}

}  // namespace ipc
