// Keep-alive on POSIX sockets (test peers): the times are set in whole seconds.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include "conn/conn.h"

namespace conn {
namespace {
// Linux accepts 1 to 32767 seconds for both times.
int whole_seconds(std::chrono::milliseconds duration) {
  return static_cast<int>(std::clamp<std::int64_t>(duration.count() / 1000, 1, 32767));
}

Result<void> set_int(int handle, int level, int option, int value) {
  if (setsockopt(handle, level, option, &value, sizeof value) != 0) return std::unexpected(net::last_error());
  return {};
}
}  // namespace

Result<void> set_keepalive(net::TcpSocket& socket, std::optional<std::chrono::milliseconds> idle,
                           std::optional<std::chrono::milliseconds> interval) {
  int handle = socket.native_handle();
  if (auto on = set_int(handle, SOL_SOCKET, SO_KEEPALIVE, 1); !on) return on;
  if (idle) {
    if (auto done = set_int(handle, IPPROTO_TCP, TCP_KEEPIDLE, whole_seconds(*idle)); !done) return done;
  }
  if (interval) {
    if (auto done = set_int(handle, IPPROTO_TCP, TCP_KEEPINTVL, whole_seconds(*interval)); !done) return done;
  }
  return {};
}

}  // namespace conn
