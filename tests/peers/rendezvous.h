#pragma once
// The test rendezvous server, and the viewer's side of reaching a host through it. Hosts register
// on the server and learn of viewers that want them; each session the server announces is relayed
// byte for byte between the viewer's connection and the one the host opens to join it.
// docs/test-peers.md describes the exchange.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "connection/server_msg.h"
#include "base/error.h"
#include "platform/socket.h"

namespace rendezvous {

// The port of the address built into the host ("host:port"), so a checkout configured with its own
// QUORVANE_SERVER runs its tests beside another's.
constexpr std::uint16_t port_of(std::string_view address) {
  std::uint32_t port = 0;
  for (char c : address.substr(address.rfind(':') + 1)) port = port * 10 + static_cast<std::uint32_t>(c - '0');
  return static_cast<std::uint16_t>(port);
}
inline constexpr std::uint16_t DEFAULT_PORT = port_of(build_config::SERVER_ADDRESS);
// How long a viewer's request waits for the announced host to join.
inline constexpr std::chrono::seconds JOIN_WAIT{20};
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};

// The server's word to a viewer that the host has joined; every byte after it is the host's.
// Index 9 is one the host never uses; it carries no payload.
using SessionReady = connection::ServerMsg::Foreign<9>;

// Refusal texts a viewer may get in ServerMsg::ConnectRefused (a host's decline passes its own).
inline constexpr std::string_view NOT_ONLINE = "The remote computer is not online.";
inline constexpr std::string_view NO_JOIN = "The remote computer did not answer.";
// What a host that accept_only() leaves out is told when it registers.
inline constexpr std::string_view FOREIGN_HOST = "This server serves other hosts.";

// What the server answers a host's registration with; tests switch it to provoke failures.
enum class RegisterReply { Registered, RegisterFailed, Silence, Pong };

// One registered host as the server saw it.
struct Registration {
  std::string device_id;
  std::string device_secret;
  std::uint32_t version = 0;
  std::string address;  // the host's end of its rendezvous connection
  std::uint32_t pings = 0;
};

class Server {
 public:
  Server();
  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1:port (0: a free port the system picks) until kill() or stop(), and gives
  // the port. Fails when already serving or when the port is taken.
  Result<std::uint16_t> start(std::uint16_t port = DEFAULT_PORT);
  // The port of the last start(); 0 before.
  std::uint16_t port() const;

  // Ends the listener and every connection except the sessions already being relayed, as a dead
  // server process would for its hosts; start() brings it back, on the same port if asked.
  void kill();
  // kill(), and the relayed sessions end too.
  void stop();

  // Applies to registrations that arrive from now on. RegisterFailed carries the reason.
  void set_register_reply(RegisterReply reply, std::string reason = "registration refused");
  // Whether a host's ServerMsg::Ping gets a ServerMsg::Pong (it does at first).
  void set_answer_pings(bool on);
  // The length of the session tokens announced from now on, in characters (16 at first and at least).
  void set_token_length(std::size_t length);

  // Registrations of other ids are refused from now on (none given: every id is welcome). The
  // host's address is built in, so any host left running on the machine reaches a test's server.
  void accept_only(std::vector<std::string> device_ids);

  std::vector<Registration> registrations() const;
  // Registrations of device_id whose connection is still open (a host that gave up its
  // connection no longer counts).
  std::size_t host_connections(std::string_view device_id) const;
  // How many of device_id's registrations the server has accepted so far, those since left included.
  std::size_t registration_count(std::string_view device_id) const;
  // Polls until a registration of device_id later than the first `after` stands. A test that makes
  // the host register again passes the count from before, so the registration that is still
  // leaving does not answer. On a time-out the error says what the server saw instead.
  Result<void> wait_registered(std::string_view device_id, std::chrono::milliseconds timeout,
                               std::size_t after = 0) const;
  // Sessions whose relay is running.
  std::size_t relayed_sessions() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The viewer's request: connects to the server, asks for device_id and waits until the host has
// joined. The socket is then the viewer's end of the session, ready for the handshake. A refusal
// is an error of kind Other with the server's (or the host's) reason.
Result<net::TcpSocket> reach_host(std::string_view server_host, std::uint16_t server_port,
                                  std::string_view device_id, bool with_password);

}  // namespace rendezvous
