#pragma once
// Who is at the other end of a connection the worker accepted. The key alone would let any program
// that can read the ticket drive the worker, and any local program connect and hold a place while
// the window waits: so the worker looks up the process that holds the other end, in the same table
// of connections the window uses (listener_owner), and serves only the user signed in to its
// session, at medium integrity or above. Everything else is closed before it takes a place.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ipc/listener_owner.h"
#include "platform/socket.h"

namespace ipc {

// The relative identifier of the medium mandatory level: a user's ordinary programs. Below it run
// sandboxed ones (a browser's tabs, a low-integrity download), which the ticket's label also keeps out.
inline constexpr std::uint32_t MEDIUM_INTEGRITY = 0x2000;

// What the check asks of the system; a fake in the tests.
class PeerQueries {
 public:
  virtual ~PeerQueries() = default;
  // The process at the far end of the connection from `own` to `peer` (far_process); none when the
  // table cannot be read.
  virtual std::optional<FarEnd> far_end(TcpEnd own, TcpEnd peer) = 0;
  // The string form of the SID of the user a process runs as.
  virtual std::optional<std::string> user_of(std::uint32_t pid) = 0;
  // The relative identifier of a process's mandatory integrity level.
  virtual std::optional<std::uint32_t> integrity_of(std::uint32_t pid) = 0;
  // The string form of the SID of the user signed in to this process's session; none without one.
  virtual std::optional<std::string> signed_in_user() = 0;
};

// Nothing when the process at the far end of the connection that the worker accepted (from its own
// end `own` to the window's end `peer`) may be served; otherwise why not, one of a few fixed texts,
// so that a flood of them is counted as a few kinds of line. A table that names no process for the
// connection (wine names none) leaves the key alone to decide, as before.
std::expected<void, std::string> check_peer(PeerQueries& queries, TcpEnd own, TcpEnd peer);
// check_peer for an accepted socket, by both its ends.
std::expected<void, std::string> check_accepted(PeerQueries& queries, const net::TcpSocket& accepted);

// The system's answers. Natively nothing tells a connection's process: the key alone decides there.
std::shared_ptr<PeerQueries> system_peer_queries();

}  // namespace ipc
