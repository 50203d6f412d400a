#pragma once
// Who holds the other end of the window's connection. A ticket outlives its worker, and once the
// worker has ended any local program may listen on the old port; the window would send it the key
// and every command. So before it sends anything the window looks up the connection it holds in the
// system's table: the process at the worker's end must run the installed program, as the same
// account as the running service's own process (LocalSystem on Windows; under wine every process
// runs as the one user). Listeners elsewhere, an IPv6 one on the same port number included, never
// take this connection and do not matter.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "service/file_identity.h"

namespace ipc {

// One row of the system's tables of IPv4 TCP connections and listeners; addresses in host byte
// order; a listener's remote end is zero.
struct TcpRow {
  std::uint32_t local_address = 0;
  std::uint16_t local_port = 0;
  std::uint32_t remote_address = 0;
  std::uint16_t remote_port = 0;
  bool established = false;
  std::uint32_t pid = 0;  // 0 where the system does not tell
  bool operator==(const TcpRow&) const = default;
};

// One end of a TCP connection; the address in host byte order.
struct TcpEnd {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// What the table says of a connection's far end.
struct FarEnd {
  std::optional<std::uint32_t> pid;  // none: no such connection; 0: the system does not tell whose
};

inline constexpr std::uint32_t LOOPBACK_ADDRESS = 0x7f000001;  // 127.0.0.1

// What the check asks of the system; a fake in the tests.
class OwnerQueries {
 public:
  virtual ~OwnerQueries() = default;
  // The process at the far end of the connection from `own` to `peer`, from the system's tables of
  // IPv4 TCP connections and listeners (through far_process below); none when they cannot be read.
  virtual std::optional<FarEnd> far_end(TcpEnd own, TcpEnd peer) = 0;
  // The string form of the SID of the user a process runs as.
  virtual std::optional<std::string> user_of(std::uint32_t pid) = 0;
  // The process of the running service; none when it does not run or the system does not tell.
  virtual std::optional<std::uint32_t> service_process() = 0;
  // The program file a process runs.
  virtual std::optional<service::FileIdentity> program_of(std::uint32_t pid) = 0;
  // The service's program, as the installer put it in place.
  virtual std::optional<service::FileIdentity> installed_program() = 0;
};

// The far end of the connection from `own` to `peer`: the connection row whose local end is `peer`
// and whose remote end is `own` (the row of `own` names the process at this end). Wine names no
// connection's process; then the one IPv4 listener that takes connections to `peer` does (an IPv6
// one never takes them, so it is not in that table).
FarEnd far_process(std::span<const TcpRow> connections, std::span<const TcpRow> listeners, TcpEnd own,
                   TcpEnd peer);

// Nothing when the process at the far end of the window's connection (from `own` to 127.0.0.1:port)
// passes; otherwise why it does not.
std::expected<void, std::string> check_listener(OwnerQueries& queries, TcpEnd own, std::uint16_t port);

// The system's answers. Natively no service runs and nothing is known, so every listener fails.
std::shared_ptr<OwnerQueries> system_owner_queries();

}  // namespace ipc
