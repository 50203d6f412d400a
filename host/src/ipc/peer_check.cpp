#include "ipc/peer_check.h"

namespace ipc {

namespace {
std::expected<void, std::string> refused(const char* why) { return std::unexpected(std::string(why)); }
}  // namespace

std::expected<void, std::string> check_peer(PeerQueries& queries, TcpEnd own, TcpEnd peer) {
  auto found = queries.far_end(own, peer);
  if (!found) return refused("the system's table of connections could not be read");
  // Already closed by the time it was looked up: nobody to serve.
  if (!found->pid) return refused("the connection is no longer in the system's table");
  const std::uint32_t pid = *found->pid;
  // Wine names no connection's process; Windows names every established one's. Where it is not
  // told, the key alone admits, as it did before the worker looked.
  if (pid == 0) return {};
  auto signed_in = queries.signed_in_user();
  if (!signed_in) return refused("nobody is signed in to the worker's session");
  auto user = queries.user_of(pid);
  if (!user) return refused("the user of the program at its other end is unknown");
  if (*user != *signed_in) return refused("the program at its other end runs as another user");
  auto integrity = queries.integrity_of(pid);
  if (!integrity) return refused("the integrity level of the program at its other end is unknown");
  if (*integrity < MEDIUM_INTEGRITY)
    return refused("the program at its other end runs below medium integrity");
  return {};
}

std::expected<void, std::string> check_accepted(PeerQueries& queries, const net::TcpSocket& accepted) {
  auto own = accepted.local_addr();
  auto peer = accepted.peer_addr();
  if (!own || !peer || !own->ipv4() || !peer->ipv4())
    return refused("the connection's ends could not be read");
  return check_peer(queries, TcpEnd{*own->ipv4(), own->port()}, TcpEnd{*peer->ipv4(), peer->port()});
}

}  // namespace ipc
