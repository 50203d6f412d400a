// Keep-alive through Winsock: SIO_KEEPALIVE_VALS sets both times in milliseconds.
#include <winsock2.h>

#include <windows.h>
// mstcpip.h needs the Winsock types above.
#include <mstcpip.h>

#include "conn/conn.h"

namespace conn {

Result<void> set_keepalive(net::TcpSocket& socket, std::optional<std::chrono::milliseconds> idle,
                           std::optional<std::chrono::milliseconds> interval) {
  auto handle = static_cast<SOCKET>(socket.native_handle());
  BOOL on = TRUE;
  if (setsockopt(handle, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return std::unexpected(net::last_error());
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = keepalive_millis(idle);
  values.keepaliveinterval = keepalive_millis(interval);
  DWORD returned = 0;
  if (WSAIoctl(handle, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) !=
      0)
    return std::unexpected(net::last_error());
  return {};
}

}  // namespace conn
