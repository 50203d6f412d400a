#pragma once
// The host's one connection to the rendezvous server: it registers the host's ID, keeps the
// connection alive with pings and hears of viewers that want a session. Every failure is reported
// the same way and followed by a new attempt after a fixed pause.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "connection/announcement.h"
#include "base/error.h"
#include "sync/guarded.h"
#include "platform/socket.h"
#include "state/state.h"

namespace connection {

// What the server's texts are cut to as they arrive, in characters (as session::clean_name cuts):
// the viewer's address is logged and shown in the viewer list, a refusal's reason is the offline
// status the window shows.
inline constexpr std::size_t VIEWER_ADDR_MAX = 64;
inline constexpr std::size_t SERVER_REASON_MAX = 200;
// The longest session token taken, in bytes: room for a signed token, while the memory of a longer
// one, written back in the join or the decline to a server that may never read it, stays bounded.
inline constexpr std::size_t TOKEN_MAX = 4096;

// The product always runs with these values; tests shorten them.
struct Timings {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds register_reply{std::chrono::seconds(15)};
  std::chrono::milliseconds ping_every{std::chrono::seconds(20)};
  // Silence from the server for this long ends the connection.
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  std::chrono::milliseconds retry{std::chrono::seconds(5)};
};

// Starts a session thread for one announced viewer, which connects to the address this connection
// reached (the name is not resolved again). Must not wait for the session.
using StartSession = std::function<void(session::Announcement, const net::SocketAddr&)>;

// A second handle on the rendezvous connection, shared by the connection thread and its keep-alive
// thread; the lock keeps each frame whole.
using SharedWriter = std::shared_ptr<Guarded<net::TcpSocket>>;

// Connection attempts one after another. A stop request ends the current connection (a connect under way runs to its time-out first), unreported, and no new
// attempt begins.
void server_loop(session::HostState& state, const StartSession& start, std::stop_token stop = {},
                 const Timings& timings = {});

// The keep-alive thread's body: a Ping every `every` until a write fails or the loop is stopped.
void keepalive_loop(SharedWriter writer, std::chrono::milliseconds every, std::stop_token stop = {});

// The first address that server_addr ("name:port", "[v6]:port") resolves to. A text without a
// usable port names no address.
Result<net::SocketAddr> resolve_server(std::string_view server_addr);

// The connection thread's body in the product: server_loop until stopped (a process that hands its
// ID over to a relaunched copy), each announced session on an unnamed, detached session thread.
void run(std::shared_ptr<session::HostState> state, std::stop_token stop);

}  // namespace connection
