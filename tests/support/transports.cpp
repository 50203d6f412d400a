#include "transports.h"

#include <gtest/gtest.h>

#include "loopback_pair.h"
#include "memory_pipe.h"

namespace transports {

StreamPair tcp_pair() {
  auto pair = loopback_pair::make_pair();
  if (!pair) {
    ADD_FAILURE() << pair.error().text;
    return {};
  }
  return {std::make_unique<net::TcpSocket>(std::move(pair->first)),
          std::make_unique<net::TcpSocket>(std::move(pair->second))};
}

std::span<const Transport> all() {
  static const Transport rows[] = {{"loopback", tcp_pair}, {"memory", memory_pipe::make_pair}};
  return rows;
}

}  // namespace transports
