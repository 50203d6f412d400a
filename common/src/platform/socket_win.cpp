// Winsock sockets for the product.
#include <winsock2.h>

#include <windows.h>

#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

#include "platform/os_error.h"
#include "platform/socket.h"
#include "platform/wide_win.h"
#include "text/textfmt.h"

namespace net {

struct HandleGroup {
  std::mutex mutex;
  std::vector<SOCKET> handles;    // every open handle of the connection in this process
  std::atomic<bool> shut{false};  // shut down through one of them
  std::atomic<int> in_flight{0};  // reads and writes under way on any of them
};

namespace {

// Counts a read or write as under way, so a shutdown knows whether one may still be blocked.
class InFlight {
 public:
  explicit InFlight(HandleGroup& group) : group_(group) { ++group_.in_flight; }
  ~InFlight() { --group_.in_flight; }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  HandleGroup& group_;
};

ErrorKind kind_of(int code) {
  switch (code) {
    case WSAECONNRESET:
      return ErrorKind::ConnectionReset;
    case WSAECONNABORTED:
      return ErrorKind::ConnectionAborted;
    case WSAENOTCONN:
      return ErrorKind::NotConnected;
    case WSAESHUTDOWN:
      return ErrorKind::BrokenPipe;
    case WSAEWOULDBLOCK:
      return ErrorKind::WouldBlock;
    case WSAETIMEDOUT:
      return ErrorKind::TimedOut;
    case WSAEACCES:
    case ERROR_ACCESS_DENIED:
      return ErrorKind::PermissionDenied;
    default:
      return ErrorKind::Other;
  }
}

// Winsock is started once per process and never stopped: sockets live until the process ends.
Result<void> startup() {
  static std::once_flag once;
  static int status = 0;
  std::call_once(once, [] {
    WSADATA data;
    status = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (status != 0) return std::unexpected(error_from_code(status));
  return {};
}

constexpr DWORD socket_flags = WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT;

Result<void> set_blocking(SOCKET handle, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  if (ioctlsocket(handle, FIONBIO, &non_blocking) != 0) return std::unexpected(last_error());
  return {};
}

Result<void> wait_connected(SOCKET handle, std::chrono::milliseconds timeout) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(handle, &writable);
  FD_SET(handle, &failed);
  auto ms = std::max<long long>(timeout.count(), 0);
  timeval limit{static_cast<long>(std::min<long long>(ms / 1000, LONG_MAX)),
                static_cast<long>((ms % 1000) * 1000)};
  int ready = select(0, nullptr, &writable, &failed, &limit);
  if (ready == SOCKET_ERROR) return std::unexpected(last_error());
  if (ready == 0) return std::unexpected(error_from_code(WSAETIMEDOUT));
  int pending = 0;
  int length = sizeof pending;
  if (getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0)
    return std::unexpected(last_error());
  if (pending != 0) return std::unexpected(error_from_code(pending));
  if (FD_ISSET(handle, &failed)) return std::unexpected(error_from_code(WSAECONNREFUSED));
  return {};
}

}  // namespace

IoError error_from_code(int code) {
  return IoError{kind_of(code), os_error::text(static_cast<std::uint32_t>(code))};
}

IoError last_error() { return error_from_code(WSAGetLastError()); }

Result<std::vector<SocketAddr>> resolve(std::string_view host, std::uint16_t port) {
  if (auto ready = startup(); !ready) return std::unexpected(ready.error());
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  std::wstring service = std::to_wstring(port);
  int status = GetAddrInfoW(wide::to_utf16(host).c_str(), service.c_str(), &hints, &found);
  if (status != 0) return std::unexpected(error_from_code(status));
  std::vector<SocketAddr> out;
  for (ADDRINFOW* entry = found; entry; entry = entry->ai_next)
    out.emplace_back(entry->ai_addr, entry->ai_addrlen);
  FreeAddrInfoW(found);
  return out;
}

TcpSocket::TcpSocket(NativeSocket handle) : handle_(handle) {
  if (handle_ == INVALID_SOCKET) return;
  group_ = std::make_shared<HandleGroup>();
  group_->handles.push_back(handle_);
}

void TcpSocket::close() {
  if (handle_ == INVALID_SOCKET) return;
  if (group_) {
    // Leave the group first, so a shutdown never cancels on a handle value that was reused.
    std::lock_guard lock(group_->mutex);
    std::erase(group_->handles, handle_);
  }
  closesocket(handle_);
  handle_ = invalid_handle();
  group_.reset();
}

Result<TcpSocket> TcpSocket::connect(const SocketAddr& address, std::chrono::milliseconds timeout) {
  if (auto ready = startup(); !ready) return std::unexpected(ready.error());
  const auto* target = static_cast<const sockaddr*>(address.data());
  TcpSocket socket(WSASocketW(target->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, socket_flags));
  if (!socket.is_open()) return std::unexpected(last_error());
  if (auto done = set_blocking(socket.handle_, false); !done) return std::unexpected(done.error());
  if (::connect(socket.handle_, target, static_cast<int>(address.size())) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return std::unexpected(last_error());
    if (auto done = wait_connected(socket.handle_, timeout); !done) return std::unexpected(done.error());
  }
  if (auto done = set_blocking(socket.handle_, true); !done) return std::unexpected(done.error());
  return socket;
}

Result<std::size_t> TcpSocket::read_some(std::span<std::uint8_t> buffer) {
  if (!group_) return std::unexpected(error_from_code(WSAENOTSOCK));
  InFlight counted(*group_);
  // A connection shut down through any handle ends the stream, as it does on POSIX.
  if (group_->shut) return 0;
  int length = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
  int got = recv(handle_, reinterpret_cast<char*>(buffer.data()), length, 0);
  if (got != SOCKET_ERROR) return static_cast<std::size_t>(got);
  int code = WSAGetLastError();
  if (code == WSAESHUTDOWN || group_->shut) return 0;
  return std::unexpected(error_from_code(code));
}

Result<std::size_t> TcpSocket::write_some(std::span<const std::uint8_t> bytes) {
  if (!group_) return std::unexpected(error_from_code(WSAENOTSOCK));
  InFlight counted(*group_);
  if (group_->shut) return std::unexpected(error_from_code(WSAESHUTDOWN));
  int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  int put = send(handle_, reinterpret_cast<const char*>(bytes.data()), length, 0);
  if (put != SOCKET_ERROR) return static_cast<std::size_t>(put);
  int code = WSAGetLastError();
  return std::unexpected(error_from_code(group_->shut ? WSAESHUTDOWN : code));
}

void TcpSocket::shutdown_both() {
  if (!group_) return;
  std::lock_guard lock(group_->mutex);
  group_->shut = true;
  shutdown(handle_, SD_BOTH);
  // Winsock leaves calls that are already blocked waiting; cancel them on every handle. A call that
  // was about to block when the cancel went out is caught by the next round.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    for (SOCKET handle : group_->handles) CancelIoEx(reinterpret_cast<HANDLE>(handle), nullptr);
    if (group_->in_flight == 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<TcpSocket> TcpSocket::try_clone() const {
  if (!group_) return std::unexpected(error_from_code(WSAENOTSOCK));
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(handle_, GetCurrentProcessId(), &info) != 0) return std::unexpected(last_error());
  SOCKET handle =
      WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, socket_flags);
  if (handle == INVALID_SOCKET) return std::unexpected(last_error());
  // The copy joins this connection's group, so a shutdown through either reaches both.
  TcpSocket copy;
  copy.handle_ = handle;
  copy.group_ = group_;
  std::lock_guard lock(group_->mutex);
  group_->handles.push_back(handle);
  return copy;
}

Result<void> TcpSocket::set_nodelay(bool on) {
  BOOL value = on ? TRUE : FALSE;
  if (setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value), sizeof value) != 0)
    return std::unexpected(last_error());
  return {};
}

Result<SocketAddr> TcpSocket::peer_addr() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getpeername(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(last_error());
  return SocketAddr(&address, static_cast<std::size_t>(length));
}

Result<SocketAddr> TcpSocket::local_addr() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(last_error());
  return SocketAddr(&address, static_cast<std::size_t>(length));
}

Result<void> TcpSocket::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
  DWORD value = 0;  // 0 waits for ever
  if (timeout) {
    // A zero time-out would mean "wait for ever" to the system; the shortest real wait is meant.
    value = static_cast<DWORD>(std::clamp<long long>(timeout->count(), 1, MAXDWORD - 1));
  }
  if (setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value) != 0)
    return std::unexpected(last_error());
  return {};
}

Result<TcpListener> TcpListener::bind_loopback(std::uint16_t port) {
  if (auto ready = startup(); !ready) return std::unexpected(ready.error());
  TcpListener listener;
  listener.socket_ = TcpSocket(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, socket_flags));
  SOCKET handle = listener.socket_.native_handle();
  if (handle == INVALID_SOCKET) return std::unexpected(last_error());
  // Without it, another program could bind the same port more specifically and take our
  // connections (the service's IPC listens here).
  BOOL exclusive = TRUE;
  if (setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) != 0)
    return std::unexpected(last_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(last_error());
  if (listen(handle, SOMAXCONN) != 0) return std::unexpected(last_error());
  // Changes nothing, but wine's table of listening sockets names a socket's process only once that
  // process has used the socket itself, and the service's window checks who listens there.
  DWORD nodelay = 0;
  int nodelay_size = sizeof nodelay;
  (void)getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&nodelay), &nodelay_size);
  int length = sizeof address;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(last_error());
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

Result<TcpSocket> TcpListener::accept() {
  TcpSocket accepted(::accept(socket_.native_handle(), nullptr, nullptr));
  if (!accepted.is_open()) return std::unexpected(last_error());
  // Child processes must not keep a viewer's connection open.
  SetHandleInformation(reinterpret_cast<HANDLE>(accepted.native_handle()), HANDLE_FLAG_INHERIT, 0);
  return accepted;
}

}  // namespace net
