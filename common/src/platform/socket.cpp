// The parts of the socket layer that are the same on every platform.
#include "platform/socket.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/socket_sys.h"
#include "text/textfmt.h"

namespace net {

SocketAddr::SocketAddr(const void* sockaddr, std::size_t length) {
  // Longer input is cut to the 128-byte storage, so the copy never runs past it.
  length_ = std::min(length, storage_.size());
  std::memcpy(storage_.data(), sockaddr, length_);
}

std::uint16_t SocketAddr::port() const {
  const auto* family = static_cast<const sockaddr*>(data());
  // A family is read only when length_ covers its whole structure, so a default address, with
  // length 0, gives port 0.
  if (length_ >= sizeof(sockaddr_in) && family->sa_family == AF_INET)
    return ntohs(static_cast<const sockaddr_in*>(data())->sin_port);
  if (length_ >= sizeof(sockaddr_in6) && family->sa_family == AF_INET6)
    return ntohs(static_cast<const sockaddr_in6*>(data())->sin6_port);
  return 0;
}

std::optional<std::uint32_t> SocketAddr::ipv4() const {
  const auto* family = static_cast<const sockaddr*>(data());
  if (length_ < sizeof(sockaddr_in) || family->sa_family != AF_INET) return std::nullopt;
  return ntohl(static_cast<const sockaddr_in*>(data())->sin_addr.s_addr);
}

std::string SocketAddr::to_string() const {
  // INET6_ADDRSTRLEN fits any IPv6 text and so any IPv4 text; IPv6 is bracketed so that its colons
  // stay apart from the port.
  char text[INET6_ADDRSTRLEN] = {};
  const auto* family = static_cast<const sockaddr*>(data());
  if (length_ >= sizeof(sockaddr_in) && family->sa_family == AF_INET) {
    inet_ntop(AF_INET, &static_cast<const sockaddr_in*>(data())->sin_addr, text, sizeof text);
    return textfmt::format("{}:{}", text, port());
  }
  if (length_ >= sizeof(sockaddr_in6) && family->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &static_cast<const sockaddr_in6*>(data())->sin6_addr, text, sizeof text);
    return textfmt::format("[{}]:{}", text, port());
  }
  return "unknown address";
}

// The moved-from object is left with the invalid handle, so its destructor closes nothing.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, invalid_handle())), group_(std::move(other.group_)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  // Without this check, a self-move would close the handle and then keep it.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, invalid_handle());
    group_ = std::move(other.group_);
  }
  return *this;
}

TcpSocket::~TcpSocket() { close(); }

bool TcpSocket::is_open() const { return handle_ != invalid_handle(); }

Result<TcpSocket> TcpSocket::connect(std::string_view host, std::uint16_t port,
                                     std::chrono::milliseconds timeout) {
  auto addresses = resolve(host, port);
  if (!addresses) return std::unexpected(addresses.error());
  if (addresses->empty()) return io_error(ErrorKind::Other, "could not resolve to any addresses");
  // Each address gets the full time-out in turn, so two failing addresses can take twice the
  // time-out; only the last error is kept.
  IoError last;
  for (const auto& address : *addresses) {
    auto socket = connect(address, timeout);
    if (socket) return socket;
    last = std::move(socket.error());
  }
  return std::unexpected(std::move(last));
}

Result<std::unique_ptr<Stream>> TcpSocket::duplicate() {
  // try_clone makes a second owned handle; the heap copy hands it out as a Stream.
  auto copy = try_clone();
  if (!copy) return std::unexpected(copy.error());
  return std::make_unique<TcpSocket>(std::move(*copy));
}

}  // namespace net
