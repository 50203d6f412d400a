#pragma once
// A host of the common library and the host's server messages, as far as the peers' tests need one: it registers,
// takes announced sessions, joins them and runs side B of the handshake.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "connection/server_msg.h"
#include "base/error.h"
#include "wire/message.h"
#include "platform/socket.h"
#include "secure/secure.h"

namespace fake_host {

using connection::ServerMsg;

// One joined session after the handshake.
struct Session {
  net::TcpSocket socket;
  secure::SendHalf send;
  secure::RecvHalf recv;
};

class FakeHost {
 public:
  // Registers device_id with the server on 127.0.0.1:port; fails unless Registered comes back.
  static Result<FakeHost> register_at(std::uint16_t port, std::string device_id);

  // The next announcement on the rendezvous connection (a Pong on the way is skipped).
  Result<ServerMsg::IncomingSession> next_announcement(std::chrono::milliseconds timeout);
  Result<void> decline(const ServerMsg::IncomingSession& announced, std::string reason);
  // Joins the announced session on a new connection and runs the handshake with secret.
  Result<Session> join(const ServerMsg::IncomingSession& announced, std::string_view secret);

  net::TcpSocket& rendezvous() { return socket_; }
  const std::string& device_id() const { return device_id_; }

 private:
  FakeHost(std::uint16_t port, std::string device_id, net::TcpSocket socket)
      : port_(port), device_id_(std::move(device_id)), socket_(std::move(socket)) {}
  std::uint16_t port_;
  std::string device_id_;
  net::TcpSocket socket_;
};

// Reads the viewer's hello and accepts it, as an admitting host does.
Result<Message::Hello> admit(Session& session);

}  // namespace fake_host
