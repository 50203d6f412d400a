// POSIX sockets for the native build (unit tests, test peers, benchmarks).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os_error.h"
#include "platform/socket.h"
#include "text/textfmt.h"

namespace net {

namespace {

// Any errno not listed here, ECONNREFUSED among them, becomes Other.
ErrorKind kind_of(int code) {
  switch (code) {
    case ECONNRESET:
      return ErrorKind::ConnectionReset;
    case ECONNABORTED:
      return ErrorKind::ConnectionAborted;
    case ENOTCONN:
      return ErrorKind::NotConnected;
    case EPIPE:
      return ErrorKind::BrokenPipe;
    // Where EWOULDBLOCK equals EAGAIN, a second case label would be a duplicate and would not
    // compile.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return ErrorKind::WouldBlock;
    case ETIMEDOUT:
      return ErrorKind::TimedOut;
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    default:
      return ErrorKind::Other;
  }
}

// A blocking socket reports an expired SO_RCVTIMEO/SO_SNDTIMEO as EAGAIN; it is a time-out here,
// as it is on Windows.
IoError io_failure() {
  // errno is copied first, before any other call can change it.
  int code = errno;
  if (code == EAGAIN || code == EWOULDBLOCK) code = ETIMEDOUT;
  return error_from_code(code);
}

Result<void> set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return std::unexpected(last_error());
  // Only O_NONBLOCK changes; every other status flag is written back as it was read.
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) < 0) return std::unexpected(last_error());
  return {};
}

Result<void> wait_connected(int fd, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so a poll cut short by EINTR resumes with only the time that is
  // left.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A time-out of zero or less fails at once with TimedOut, without polling.
    if (left.count() <= 0) return std::unexpected(error_from_code(ETIMEDOUT));
    pollfd entry{fd, POLLOUT, 0};
    // The wait is capped at 2^30 ms, so the count always fits poll's int argument.
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (ready == 0) continue;  // the deadline check above ends the wait
    int pending = 0;
    socklen_t length = sizeof pending;
    // Writable after a non-blocking connect means finished, not succeeded; SO_ERROR holds the
    // outcome, for example ECONNREFUSED, which becomes the returned error.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) < 0) return std::unexpected(last_error());
    if (pending != 0) return std::unexpected(error_from_code(pending));
    return {};
  }
}

}  // namespace

IoError error_from_code(int code) {
  return IoError{kind_of(code), os_error::text(static_cast<std::uint32_t>(code))};
}

IoError last_error() { return error_from_code(errno); }

Result<std::vector<SocketAddr>> resolve(std::string_view host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // getaddrinfo needs NUL-terminated text, hence the copy of host; the port goes as decimal text,
  // 21116 as "21116", so each result carries it.
  int status = ::getaddrinfo(std::string(host).c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    // EAI_SYSTEM puts the reason in errno; other codes have only gai_strerror's text and map to
    // Other.
    if (status == EAI_SYSTEM) return std::unexpected(last_error());
    return io_error(ErrorKind::Other,
                    textfmt::format("failed to lookup address information: {}", ::gai_strerror(status)));
  }
  std::vector<SocketAddr> out;
  // Addresses keep the resolver's order, and connect tries them in that order.
  for (addrinfo* entry = found; entry; entry = entry->ai_next)
    out.emplace_back(entry->ai_addr, entry->ai_addrlen);
  ::freeaddrinfo(found);
  return out;
}

// A POSIX shutdown ends blocked calls on every descriptor of the socket, so no group is kept.
TcpSocket::TcpSocket(NativeSocket handle) : handle_(handle) {}

void TcpSocket::close() {
  // Resetting handle_ makes a second close, such as the destructor's after an earlier close, a
  // no-op, so a descriptor number reused elsewhere is never closed.
  if (handle_ >= 0) ::close(handle_);
  handle_ = invalid_handle();
}

Result<TcpSocket> TcpSocket::connect(const SocketAddr& address, std::chrono::milliseconds timeout) {
  const auto* target = static_cast<const sockaddr*>(address.data());
  // The socket object owns the descriptor from here, so every early return below closes it;
  // SOCK_CLOEXEC keeps it out of programs this process executes.
  TcpSocket socket(::socket(target->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!socket.is_open()) return std::unexpected(last_error());
  // The socket is non-blocking only during the connect, so that the wait can be bounded; it is
  // made blocking again afterwards, as read_some and write_some expect.
  if (auto done = set_blocking(socket.handle_, false); !done) return std::unexpected(done.error());
  if (::connect(socket.handle_, target, static_cast<socklen_t>(address.size())) < 0) {
    // EINPROGRESS and EINTR both leave the connect running in the background, so both are waited
    // for.
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(last_error());
    if (auto done = wait_connected(socket.handle_, timeout); !done) return std::unexpected(done.error());
  }
  if (auto done = set_blocking(socket.handle_, true); !done) return std::unexpected(done.error());
  return socket;
}

Result<std::size_t> TcpSocket::read_some(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t got = ::recv(handle_, buffer.data(), buffer.size(), 0);
    // Zero, the peer's close, is returned as is; only EINTR is retried.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(io_failure());
  }
}

Result<std::size_t> TcpSocket::write_some(std::span<const std::uint8_t> bytes) {
  for (;;) {
    // MSG_NOSIGNAL: a closed peer is an EPIPE result, not a SIGPIPE that ends the process.
    ssize_t put = ::send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return std::unexpected(io_failure());
  }
}

void TcpSocket::shutdown_both() { ::shutdown(handle_, SHUT_RDWR); }

Result<TcpSocket> TcpSocket::try_clone() const {
  // The duplicate shares the open socket with this one, so closing either leaves the connection
  // up; F_DUPFD_CLOEXEC also sets close-on-exec.
  TcpSocket copy(::fcntl(handle_, F_DUPFD_CLOEXEC, 0));
  if (!copy.is_open()) return std::unexpected(last_error());
  return copy;
}

Result<void> TcpSocket::set_nodelay(bool on) {
  int value = on ? 1 : 0;
  if (::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) < 0)
    return std::unexpected(last_error());
  return {};
}

Result<SocketAddr> TcpSocket::peer_addr() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(handle_, reinterpret_cast<sockaddr*>(&address), &length) < 0)
    return std::unexpected(last_error());
  return SocketAddr(&address, length);
}

Result<SocketAddr> TcpSocket::local_addr() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) < 0)
    return std::unexpected(last_error());
  return SocketAddr(&address, length);
}

Result<void> TcpSocket::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
  // With no time-out, the zeroed timeval sets no limit, so reads block for ever.
  timeval value{};
  if (timeout) {
    // A zero time-out would mean "wait for ever" to the system; the shortest real wait is meant.
    auto ms = std::max<long long>(timeout->count(), 1);
    // The time-out is split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
    value.tv_sec = static_cast<time_t>(ms / 1000);
    value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  }
  if (::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) < 0)
    return std::unexpected(last_error());
  return {};
}

Result<TcpListener> TcpListener::bind_loopback(std::uint16_t port) {
  TcpListener listener;
  // Assigning the new socket to the listener first means the descriptor is closed on every failure
  // path.
  listener.socket_ = TcpSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  int fd = listener.socket_.native_handle();
  if (fd < 0) return std::unexpected(last_error());
  int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);  // a fixed port survives TIME_WAIT
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
    return std::unexpected(last_error());
  // Up to 128 connections may wait for accept; getsockname then reads the port the system chose
  // when port was 0.
  if (::listen(fd, 128) < 0) return std::unexpected(last_error());
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0)
    return std::unexpected(last_error());
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

Result<TcpSocket> TcpListener::accept() {
  for (;;) {
    // accept4 sets close-on-exec on the new descriptor in the same call; EINTR and ECONNABORTED, a
    // client gone before it was accepted, are retried.
    TcpSocket accepted(::accept4(socket_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted.is_open()) return accepted;
    if (errno != EINTR && errno != ECONNABORTED) return std::unexpected(last_error());
  }
}

}  // namespace net
