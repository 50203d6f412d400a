/*
 * Plays a host against the rendezvous server over loopback, with one connection per role.
 * register_at opens the rendezvous connection and registers; next_announcement reads sessions
 * announced on it, and each one is either declined on that same connection or joined on a new one
 * to the same port. The joined connection runs the encrypted handshake and becomes a Session, on
 * which admit reads the viewer's hello and accepts it.
 */
#include "fake_host.h"

#include "base/version.h"

namespace fake_host {

using namespace std::chrono_literals;

// Any reply but Registered fails with "not registered", RegisterFailed and Pong alike; the
// registration carries PROTOCOL_VERSION and a fixed 64-character secret.
Result<FakeHost> FakeHost::register_at(std::uint16_t port, std::string device_id) {
  auto socket = net::TcpSocket::connect("127.0.0.1", port, 5s);
  if (!socket) return std::unexpected(socket.error());
  ServerMsg hello{ServerMsg::RegisterHost{PROTOCOL_VERSION, device_id, std::string(64, 'a')}};
  if (auto sent = connection::send_server_msg(*socket, hello); !sent) return std::unexpected(sent.error());
  // The limit is set only after the request is sent, so a server set to Silence ends this call
  // with a time-out error after 5 s instead of blocking it.
  if (auto done = socket->set_read_timeout(5s); !done) return std::unexpected(done.error());
  auto reply = connection::read_server_msg(*socket);
  if (!reply) return std::unexpected(reply.error());
  if (!std::holds_alternative<ServerMsg::Registered>(reply->value))
    return io_error(ErrorKind::Other, "not registered");
  return FakeHost(port, std::move(device_id), std::move(*socket));
}

// The timeout applies to each read and stays on the socket, so Pongs that keep arriving can
// stretch the whole wait past it.
Result<ServerMsg::IncomingSession> FakeHost::next_announcement(std::chrono::milliseconds timeout) {
  if (auto done = socket_.set_read_timeout(timeout); !done) return std::unexpected(done.error());
  for (;;) {
    auto message = connection::read_server_msg(socket_);
    if (!message) return std::unexpected(message.error());
    if (const auto* announced = std::get_if<ServerMsg::IncomingSession>(&message->value)) return *announced;
    if (!std::holds_alternative<ServerMsg::Pong>(message->value))
      return io_error(ErrorKind::InvalidData, "unexpected message from the server");
  }
}

// The announced token goes back on the rendezvous connection, so the server knows which waiting
// viewer the reason is for.
Result<void> FakeHost::decline(const ServerMsg::IncomingSession& announced, std::string reason) {
  return connection::send_server_msg(socket_,
                                     {ServerMsg::DeclineSession{announced.token, std::move(reason)}});
}

Result<Session> FakeHost::join(const ServerMsg::IncomingSession& announced, std::string_view secret) {
  auto socket = net::TcpSocket::connect("127.0.0.1", port_, 5s);
  if (!socket) return std::unexpected(socket.error());
  // JoinSession must be the first message on the new connection: it names the announced token, and
  // the handshake after it runs with the viewer the server pairs it with.
  if (auto sent = connection::send_server_msg(*socket, {ServerMsg::JoinSession{announced.token}}); !sent)
    return std::unexpected(sent.error());
  auto halves = secure::handshake(*socket, true, secret, device_id_);
  if (!halves) return std::unexpected(halves.error());
  return Session{std::move(*socket), std::move(halves->first), std::move(halves->second)};
}

// Only the type of the first message is checked: anything but a Hello is InvalidData, and every
// Hello is answered with acceptance and an empty text.
Result<Message::Hello> admit(Session& session) {
  auto first = secure::recv(session.recv);
  if (!first) return std::unexpected(first.error());
  const auto* hello = std::get_if<Message::Hello>(&first->value);
  if (!hello) return io_error(ErrorKind::InvalidData, "the first message is not a hello");
  if (auto sent = secure::send(session.send, {Message::HelloReply{true, ""}}); !sent)
    return std::unexpected(sent.error());
  return *hello;
}

}  // namespace fake_host
