#pragma once
// TCP sockets as Streams: one owned handle per object, closed when the object dies. Winsock and POSIX
// error codes become ErrorKinds here and nowhere else.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/stream.h"

namespace net {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

// The I/O error for a Winsock (WSAE*) or POSIX (E*) code: its kind and the system's text.
IoError error_from_code(int code);
// The same for the calling thread's last socket error (WSAGetLastError / errno).
IoError last_error();

// A resolved IPv4 or IPv6 address with its port.
class SocketAddr {
 public:
  SocketAddr() = default;
  SocketAddr(const void* sockaddr, std::size_t length);
  const void* data() const { return storage_.data(); }
  std::size_t size() const { return length_; }
  std::uint16_t port() const;
  // The IPv4 address in host byte order; none for any other family.
  std::optional<std::uint32_t> ipv4() const;
  // "127.0.0.1:21116", "[::1]:21116".
  std::string to_string() const;

 private:
  alignas(8) std::array<std::uint8_t, 128> storage_{};
  std::size_t length_ = 0;
};

// Every address that host resolves to, with the port filled in, in the resolver's order.
Result<std::vector<SocketAddr>> resolve(std::string_view host, std::uint16_t port);

// Windows only: the handles of one connection in this process. Winsock's shutdown does not end a
// call that is already blocked on another handle, so a shutdown cancels those calls itself.
struct HandleGroup;

class TcpSocket final : public Stream {
 public:
  TcpSocket() = default;
  // Takes ownership of an open handle (or of an invalid one, which gives a closed socket).
  explicit TcpSocket(NativeSocket handle);
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  ~TcpSocket() override;

  // Connects with a time-out for the TCP connect itself.
  static Result<TcpSocket> connect(const SocketAddr& address, std::chrono::milliseconds timeout);
  // Resolves host and tries its addresses in order; the last failure is returned.
  static Result<TcpSocket> connect(std::string_view host, std::uint16_t port,
                                   std::chrono::milliseconds timeout);

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override;
  Result<std::unique_ptr<Stream>> duplicate() override;
  void shutdown_both() override;

  // A second handle on the same connection, as a socket (duplicate() gives it as a Stream).
  Result<TcpSocket> try_clone() const;
  Result<void> set_nodelay(bool on);
  // The address of the other end (the test rendezvous server reports it to the host).
  Result<SocketAddr> peer_addr() const;
  // The address of this end (the service's window finds its connection in the system's table by it).
  Result<SocketAddr> local_addr() const;
  // None blocks reads for ever; a read that waits longer fails with TimedOut.
  Result<void> set_read_timeout(std::optional<std::chrono::milliseconds> timeout);

  bool is_open() const;
  // For socket options this class does not wrap (keep-alive); the object keeps ownership.
  NativeSocket native_handle() const { return handle_; }

 private:
  void close();
  NativeSocket handle_ = invalid_handle();
  std::shared_ptr<HandleGroup> group_;
  static constexpr NativeSocket invalid_handle() {
#ifdef _WIN32
    return ~NativeSocket{0};
#else
    return -1;
#endif
  }
};

// A listening socket on the loopback interface, for the service's IPC, the test peers and tests. On
// Windows it holds its port exclusively.
class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&&) noexcept = default;
  TcpListener& operator=(TcpListener&&) noexcept = default;

  // Port 0 lets the system pick a free port; port() tells which.
  static Result<TcpListener> bind_loopback(std::uint16_t port = 0);
  std::uint16_t port() const { return port_; }
  Result<TcpSocket> accept();

 private:
  TcpSocket socket_;  // the listening handle, owned the same way
  std::uint16_t port_ = 0;
};

}  // namespace net
