#include "loopback_pair.h"

#include <chrono>

namespace loopback_pair {

Result<std::pair<net::TcpSocket, net::TcpSocket>> make_pair() {
  auto listener = net::TcpListener::bind_loopback();
  if (!listener) return std::unexpected(listener.error());
  auto client = net::TcpSocket::connect("127.0.0.1", listener->port(), std::chrono::seconds(5));
  if (!client) return std::unexpected(client.error());
  auto server = listener->accept();
  if (!server) return std::unexpected(server.error());
  return std::pair(std::move(*client), std::move(*server));
}

}  // namespace loopback_pair
