#pragma once
// Two TCP sockets connected to each other over 127.0.0.1, for tests.
#include <utility>

#include "platform/socket.h"

namespace loopback_pair {

// first: the connecting side, second: the accepted side.
Result<std::pair<net::TcpSocket, net::TcpSocket>> make_pair();

}  // namespace loopback_pair
