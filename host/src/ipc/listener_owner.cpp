#include "ipc/listener_owner.h"

#include "text/textfmt.h"

namespace ipc {

FarEnd far_process(std::span<const TcpRow> rows, TcpEnd own, TcpEnd far) {
  for (const TcpRow& row : rows) {
    // The window's own row (local end `own`) names the window; only the far end's row names the
    // process that took the connection.
    if (row.established && row.local_address == far.address && row.local_port == far.port &&
        row.remote_address == own.address && row.remote_port == own.port)
      return FarEnd{row.pid};
  }
  return FarEnd{};
}

std::expected<void, std::string> check_listener(OwnerQueries& queries, TcpEnd own, std::uint16_t port,
                                                const std::function<bool()>& wait_more) {
  std::optional<std::uint32_t> pid;
  for (;;) {
    auto far = queries.far_end(own, TcpEnd{LOOPBACK_ADDRESS, port});
    if (!far) return std::unexpected(std::string("the system's table of connections could not be read"));
    // The far end may have gone since the connection was made; then nobody can be trusted with it.
    pid = far->pid;
    if (!pid) return std::unexpected(std::string("nobody holds the other end of the connection any more"));
    if (*pid != 0) break;
    if (!wait_more || !wait_more())
      return std::unexpected(std::string("the system does not tell which process holds the other end"));
  }
  auto program = queries.program_of(*pid);
  if (!program) return std::unexpected(textfmt::format("the program of process {} is unknown", *pid));
  auto installed = queries.installed_program();
  if (!installed) return std::unexpected(std::string("the installed program cannot be read"));
  if (*program != *installed)
    return std::unexpected(textfmt::format("process {} does not run the installed program", *pid));
  auto user = queries.user_of(*pid);
  if (!user) return std::unexpected(textfmt::format("the user of process {} is unknown", *pid));
  // The account is the service's, read from its running process rather than assumed.
  auto service = queries.service_process();
  if (!service) return std::unexpected(std::string("the Quorvane service's process is unknown"));
  auto service_user = queries.user_of(*service);
  if (!service_user)
    return std::unexpected(textfmt::format("the user of the service's process {} is unknown", *service));
  if (*user != *service_user)
    return std::unexpected(textfmt::format("process {} runs as another user ({})", *pid, *user));
  return {};
}

}  // namespace ipc
