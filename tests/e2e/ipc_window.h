#pragma once
// The worker's IPC as the signed-in user's window uses it, for the end-to-end tests: one connection
// that sends the ticket's key and commands and reads the worker's views.
#include <cstdint>
#include <optional>
#include <string_view>

#include "ipc/lines.h"
#include "platform/socket.h"
#include "viewjson/viewjson.h"

namespace e2e {

class IpcWindow {
 public:
  // Connects to the worker's listener; fails the calling test when it cannot.
  explicit IpcWindow(std::uint16_t port);
  void send(std::string_view text);
  // The next view; none at the end of the connection or after 10 s of silence.
  std::optional<HostView> next_view();
  // True when the worker ended the connection within 10 s.
  bool ended();
  void close();

 private:
  net::TcpSocket socket_;
  ipc::LineReader reader_{socket_};
};

}  // namespace e2e
