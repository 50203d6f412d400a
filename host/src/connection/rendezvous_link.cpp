#include "connection/rendezvous_link.h"

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "logging/applog.h"
#include "settings/config.h"
#include "conn/conn.h"
#include "connection/server_msg.h"
#include "hub/hub.h"
#include "session/viewer.h"
#include "platform/threads.h"
#include "text/textfmt.h"
#include "text/textutil.h"
#include "base/version.h"

namespace connection {

namespace {

// Sleeps for `wait`; false when the loop was stopped first.
bool pause(const std::stop_token& stop, std::chrono::milliseconds wait) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  return !woken.wait_for(lock, stop, wait, [] { return false; }) && !stop.stop_requested();
}

void set_status(session::HostState& state, ServerStatus status) {
  *state.server_status.lock() = std::move(status);
}

Result<void> send_locked(Guarded<net::TcpSocket>& writer, const ServerMsg& msg) {
  auto socket = writer.lock();
  return send_server_msg(*socket, msg);
}

void start_keepalive(SharedWriter writer, std::chrono::milliseconds every, std::stop_token stop) {
  auto thread = threads::spawn("", [writer = std::move(writer), every, stop = std::move(stop)] {
    keepalive_loop(writer, every, stop);
  });
  if (!thread) fatal(textfmt::format("couldn't start the keep-alive thread: {}", thread.error().text));
  thread->detach();
}

// told_of_long_token: whether this connection warned of a dropped announcement already.
void on_announcement(session::HostState& state, const StartSession& start, Guarded<net::TcpSocket>& writer,
                     const net::SocketAddr& server, ServerMsg::IncomingSession announced,
                     bool& told_of_long_token) {
  std::string viewer_addr = session::clean_name(announced.viewer_addr, VIEWER_ADDR_MAX);
  // The server may announce as often as it likes.
  state.peer_lines->log_formatted(applog::INFO, "incoming session from {}", textutil::log_safe(viewer_addr));
  if (announced.token.size() > TOKEN_MAX) {
    // Neither joined nor declined: either would write the token back. A warning the first time: a
    // server like that fails every login, which the viewer sees only as no answer.
    state.peer_lines->log_formatted(std::exchange(told_of_long_token, true) ? applog::INFO : applog::WARN,
                                    "announcement dropped: its token is {} bytes, more than {}",
                                    announced.token.size(), TOKEN_MAX);
    return;
  }
  std::string reason;
  if (hub::count(state.viewer_hub) < hub::MAX_VIEWERS) {
    if (auto place = session::HandshakePlace::take(state.handshakes)) {
      start({std::move(announced.token), std::move(viewer_addr), announced.with_password, std::move(place)},
            server);
      return;
    }
    state.peer_lines->log(applog::INFO, "declining: too many sessions in their handshake");
    reason = session::TOO_MANY_HANDSHAKES;
  } else {
    state.peer_lines->log(applog::INFO, "declining: maximum number of viewers reached");
    reason = textfmt::format(hub::TOO_MANY_VIEWERS, hub::MAX_VIEWERS);
  }
  ServerMsg decline{ServerMsg::DeclineSession{std::move(announced.token), std::move(reason)}};
  // The server forgets the announcement either way; nothing to do when this write fails.
  (void)send_locked(writer, decline);
}

// One attempt, from Connecting to the error that ended it.
IoError attempt(session::HostState& state, const StartSession& start, const std::stop_token& stop,
                const Timings& timings) {
  set_status(state, {ServerStatus::Connecting{}});
  applog::log_info(textfmt::format("connecting to server {}", state.server_addr));
  auto address = resolve_server(state.server_addr);
  if (!address) return std::move(address.error());
  applog::log_debug(textfmt::format("server {} resolved to {}", state.server_addr, address->to_string()));

  auto socket = net::TcpSocket::connect(*address, timings.connect);
  if (!socket) return std::move(socket.error());
  // A stop shuts the connection down, which ends whatever read or write is waiting on it. Declared
  // after the socket, so it is gone before the socket closes.
  std::stop_callback on_stop(stop, [&socket] { socket->shutdown_both(); });

  applog::log_debug("TCP connected, registering");
  if (auto done = socket->set_nodelay(true); !done) return std::move(done.error());
  conn::enable_keepalive(*socket);
  auto clone = socket->try_clone();
  if (!clone) return std::move(clone.error());
  auto writer = std::make_shared<Guarded<net::TcpSocket>>(std::move(*clone));

  const std::string secret = config::load("host.json").device_secret;
  if (auto sent = send_locked(*writer, {ServerMsg::RegisterHost{PROTOCOL_VERSION, state.device_id, secret}});
      !sent)
    return std::move(sent.error());

  if (auto done = socket->set_read_timeout(timings.register_reply); !done) return std::move(done.error());
  auto reply = read_server_msg(*socket);
  if (!reply) return std::move(reply.error());
  if (auto* refused = std::get_if<ServerMsg::RegisterFailed>(&reply->value))
    return IoError{ErrorKind::Other, session::clean_name(refused->reason, SERVER_REASON_MAX)};
  if (!std::holds_alternative<ServerMsg::Registered>(reply->value))
    return IoError{ErrorKind::Other, "unexpected reply from server"};

  set_status(state, {ServerStatus::Online{}});
  applog::log_info(textfmt::format("online as {}", state.device_id));
  start_keepalive(writer, timings.ping_every, stop);

  if (auto done = socket->set_read_timeout(timings.idle); !done) return std::move(done.error());
  bool told_of_long_token = false;
  for (;;) {
    auto msg = read_server_msg(*socket);
    if (!msg) {
      socket->shutdown_both();
      return std::move(msg.error());
    }
    if (auto* announced = std::get_if<ServerMsg::IncomingSession>(&msg->value))
      on_announcement(state, start, *writer, *address, std::move(*announced), told_of_long_token);
    // Everything else (Pong, and what the server says to other parties) is dropped.
  }
}

}  // namespace

void server_loop(session::HostState& state, const StartSession& start, std::stop_token stop,
                 const Timings& timings) {
  while (!stop.stop_requested()) {
    IoError failure = attempt(state, start, stop, timings);
    // What a stop ended is not a failure of the connection.
    if (stop.stop_requested()) return;
    applog::log_info(textfmt::format("offline: {}", textutil::log_safe(failure.text)));
    set_status(state, {ServerStatus::Offline{std::move(failure.text)}});
    if (!pause(stop, timings.retry)) return;
  }
}

void keepalive_loop(SharedWriter writer, std::chrono::milliseconds every, std::stop_token stop) {
  // A failed write means the connection is gone; its attempt reports that, not this thread.
  while (pause(stop, every))
    if (!send_locked(*writer, {ServerMsg::Ping{}})) return;
}

Result<net::SocketAddr> resolve_server(std::string_view server_addr) {
  auto not_found = [&] {
    return io_error(ErrorKind::Other, textfmt::format("can't find server '{}'", server_addr));
  };
  const auto colon = server_addr.rfind(':');
  if (colon == std::string_view::npos) return not_found();
  std::string_view host = server_addr.substr(0, colon);
  const std::string_view port_text = server_addr.substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc{} || end != port_text.data() + port_text.size())
    return not_found();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  auto found = net::resolve(host, port);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->empty()) return not_found();
  return found->front();
}

}  // namespace connection
