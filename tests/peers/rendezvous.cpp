/*
 * A loopback rendezvous server for tests, together with the viewer-side call reach_host. The
 * accept thread starts one handler per connection, and the first message decides its role. A
 * registering host is stored under its device ID. A viewer asking for a host gets a random token,
 * a channel entry under that token, and an IncomingSession sent to the host; it then waits for the
 * host's JoinSession connection or a decline. A matched pair gets two pump threads, one per
 * direction. All shared data sits in one Guarded State. kill() stops accepting and drops
 * connections that are not relayed, while stop() also ends the relays.
 */
#include "rendezvous.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include "logging/applog.h"
#include "sync/channel.h"
#include "sync/guarded.h"
#include "platform/threads.h"
#include "text/textfmt.h"
#include "platform/system_text.h"
#include "base/version.h"

namespace rendezvous {
namespace {

using connection::ServerMsg;
using namespace std::chrono_literals;

// Threads of one kind: joined once they have ended (reap) or all at the end (join_all).
class Crew {
 public:
  // Joins every thread still listed, so no thread outlives its Crew.
  ~Crew() { join_all(); }

  bool start(std::string name, std::function<void()> fn) {
    // Shared with the thread so that reap() can tell ended threads from running ones. The flag is
    // set by mark's destructor once fn returns.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto thread = threads::spawn(std::move(name), [fn = std::move(fn), done] {
      struct MarkDone {
        std::atomic<bool>& done;
        ~MarkDone() { done.store(true); }
      } mark{*done};
      fn();
    });
    // If the spawn fails, fn never runs and the caller learns so from false.
    if (!thread) {
      applog::log_warn(textfmt::format("couldn't start a thread: {}", thread.error().text));
      return false;
    }
    members_.lock()->push_back({std::move(*thread), std::move(done)});
    return true;
  }

  void reap() {
    std::vector<Member> ended;
    {
      auto members = members_.lock();
      // The partition puts running members first and ended ones after first_ended. Only the ended
      // ones are moved out and joined.
      auto first_ended =
          std::partition(members->begin(), members->end(), [](const Member& m) { return !m.done->load(); });
      std::move(first_ended, members->end(), std::back_inserter(ended));
      members->erase(first_ended, members->end());
    }
    // Joined after the lock is released; these threads have already finished, so the joins return
    // promptly.
    for (auto& member : ended) member.thread.join();
  }

  void join_all() {
    std::vector<Member> all;
    // Swapped out under the lock and joined without it. Threads started after the swap are not
    // joined by this call.
    all.swap(*members_.lock());
    for (auto& member : all) member.thread.join();
  }

 private:
  struct Member {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  Guarded<std::vector<Member>> members_;
};

// The writing end of a host's rendezvous connection: frames from several threads stay whole.
using Writer = Guarded<std::unique_ptr<Stream>>;

struct Host {
  Registration registration;
  std::uint64_t connection = 0;  // a newer registration of the same id is not undone by an older one
  std::shared_ptr<Writer> writer;
  std::size_t number = 0;  // of this id's accepted registrations, from 1
};

// What a waiting viewer learns: the connection the host joined with, or the reason it declined.
using JoinOutcome = std::variant<net::TcpSocket, std::string>;

// Second handles on both ends of a relayed session, for stop().
struct Relay {
  std::unique_ptr<Stream> viewer;
  std::unique_ptr<Stream> host;
};

// All of the server's shared state, always reached through Impl::state's lock.
struct State {
  bool serving = false;
  std::uint16_t port = 0;
  // How later registrations are answered; set_register_reply changes it together with refusal.
  RegisterReply reply = RegisterReply::Registered;
  std::string refusal = "registration refused";
  bool answer_pings = true;
  std::size_t token_length = 16;
  std::map<std::string, Host> hosts;                            // by device id
  std::set<std::string> accepted;                               // empty: every host
  std::map<std::string, std::size_t> host_connections;          // open registrations, by device id
  std::map<std::string, std::size_t> registered;                // accepted registrations, by device id
  std::map<std::string, channel::Sender<JoinOutcome>> waiting;  // viewers, by session token
  std::map<std::uint64_t, std::unique_ptr<Stream>> open;        // connections not relayed, for kill()
  std::map<std::uint64_t, Relay> relays;
  // One counter for both tracked connections and relays, so ids never repeat while the server
  // lives.
  std::uint64_t next_id = 1;
};

std::string peer_text(const net::TcpSocket& socket) {
  auto address = socket.peer_addr();
  return address ? address->to_string() : "unknown address";
}

// The writer's lock is held for the whole frame, so a Pong and an IncomingSession from different
// threads never interleave.
Result<void> send_locked(Writer& writer, const ServerMsg& message) {
  auto stream = writer.lock();
  return connection::send_server_msg(**stream, message);
}

// Copies what arrives on `from` to `to` until either connection ends, then ends both, which also
// wakes the thread of the other direction.
void pump(Stream& from, Stream& to) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto got = from.read_some(buffer);
    // Either a read error or a zero-byte read (end of stream) ends the copy.
    if (!got || *got == 0) break;
    if (!stream::write_all(to, std::span(buffer.data(), *got))) break;
  }
  from.shutdown_both();
  to.shutdown_both();
}

}  // namespace

// The server's internals. accept_loop runs on `acceptor`, each connection runs serve_connection on
// a `handlers` thread, and each relayed session adds two `relays` threads.
struct Server::Impl {
  Guarded<State> state;
  std::optional<net::TcpListener> listener;
  std::thread acceptor;
  Crew handlers;  // one per connection until it is relayed or ends
  Crew relays;    // two per relayed session

  void accept_loop();
  void serve_connection(net::TcpSocket socket);
  void serve_host(net::TcpSocket& socket, std::uint64_t id, const ServerMsg::RegisterHost& hello);
  void serve_viewer(net::TcpSocket& socket, std::uint64_t id, const ServerMsg::ConnectTo& ask);
  void hand_over(net::TcpSocket socket, std::uint64_t id, const std::string& token);
  void decline(const std::string& token, const std::string& reason);
  void begin_relay(net::TcpSocket viewer, std::uint64_t viewer_id, net::TcpSocket host,
                   const std::string& token);
  void end_relay(std::uint64_t relay_id);
  std::optional<std::uint64_t> track(net::TcpSocket& socket);
  void untrack(std::uint64_t id) { state.lock()->open.erase(id); }
  void forget(const std::string& token) { state.lock()->waiting.erase(token); }
  bool serving() { return state.lock()->serving; }
};

void Server::Impl::accept_loop() {
  for (;;) {
    auto socket = listener->accept();
    // Checked before the socket error, so kill()'s wake-up connection ends the loop rather than
    // being served.
    if (!serving()) return;  // kill()'s wake-up call, or whatever came with it
    if (!socket) {
      applog::log_warn(textfmt::format("accept failed: {}", socket.error().text));
      // A short pause so a failure that repeats does not spin the thread.
      std::this_thread::sleep_for(100ms);
      continue;
    }
    // Finished threads are joined here, so the crews do not grow with every past connection.
    handlers.reap();
    relays.reap();
    // Boxed in a shared_ptr so the lambda stays copyable, as std::function needs; the socket is
    // moved out once, inside the thread.
    auto box = std::make_shared<net::TcpSocket>(std::move(*socket));
    handlers.start("rendezvous", [this, box] { serve_connection(std::move(*box)); });
  }
}

// The first frame says who is calling: a host registering, a viewer asking, or a host joining.
void Server::Impl::serve_connection(net::TcpSocket socket) {
  // Registers a second handle in `open` so that kill() can shut this connection down. No id means
  // either the duplicate failed or the server has stopped, and the connection is then dropped.
  auto id = track(socket);
  if (!id) return;
  (void)socket.set_nodelay(true);
  auto first = connection::read_server_msg(socket);
  if (!first) {
    applog::log_debug(
        textfmt::format("{} left before its first message: {}", peer_text(socket), first.error().text));
  } else if (const auto* hello = std::get_if<ServerMsg::RegisterHost>(&first->value)) {
    serve_host(socket, *id, *hello);
  } else if (const auto* ask = std::get_if<ServerMsg::ConnectTo>(&first->value)) {
    serve_viewer(socket, *id, *ask);
  } else if (const auto* join = std::get_if<ServerMsg::JoinSession>(&first->value)) {
    // From here on, the socket goes to the waiting viewer's thread or ends inside hand_over.
    hand_over(std::move(socket), *id, join->token);
  } else {
    applog::log_info(
        textfmt::format("{} began with message {}; closed", peer_text(socket), first->value.index()));
  }
  // After a successful hand_over or begin_relay the entry is already gone, and this erase does
  // nothing.
  untrack(*id);
}

void Server::Impl::serve_host(net::TcpSocket& socket, std::uint64_t id,
                              const ServerMsg::RegisterHost& hello) {
  auto address = peer_text(socket);
  bool foreign;
  {
    auto s = state.lock();
    // An empty accepted set lets every device ID register.
    foreign = !s->accepted.empty() && !s->accepted.contains(hello.device_id);
  }
  if (foreign) {
    applog::log_info(textfmt::format("host {} from {} is not one of this server's; refused", hello.device_id, address));
    (void)connection::send_server_msg(socket, {ServerMsg::RegisterFailed{std::string(FOREIGN_HOST)}});
    return;
  }
  // Replies and IncomingSession announcements go through this separate handle, so viewer threads
  // can write while this thread blocks reading.
  auto writer_handle = socket.duplicate();
  if (!writer_handle) return;
  ++state.lock()->host_connections[hello.device_id];
  auto writer = std::make_shared<Writer>(std::move(*writer_handle));
  RegisterReply reply;
  std::string refusal;
  {
    auto s = state.lock();
    reply = s->reply;
    refusal = s->refusal;
    // Registered before the answer goes out: a host told it is online can be asked for at once.
    if (reply == RegisterReply::Registered && s->serving) {
      // A new registration replaces any earlier one for the same ID. Its number is the ID's
      // running total of accepted registrations, so the third accepted one gets 3. Pings start at
      // 0.
      s->hosts[hello.device_id] = Host{{hello.device_id, hello.device_secret, hello.version, address, 0},
                                       id,
                                       writer,
                                       ++s->registered[hello.device_id]};
    }
  }
  switch (reply) {
    case RegisterReply::Registered:
      applog::log_info(textfmt::format("host {} registered from {}", hello.device_id, address));
      (void)send_locked(*writer, {ServerMsg::Registered{}});
      break;
    case RegisterReply::RegisterFailed:
      applog::log_info(textfmt::format("host {}: registration refused: {}", hello.device_id, refusal));
      (void)send_locked(*writer, {ServerMsg::RegisterFailed{refusal}});
      break;
    case RegisterReply::Pong:
      applog::log_info(textfmt::format("host {}: registration answered with a pong", hello.device_id));
      (void)send_locked(*writer, {ServerMsg::Pong{}});
      break;
    case RegisterReply::Silence:
      applog::log_info(textfmt::format("host {}: registration left unanswered", hello.device_id));
      // Nothing is sent, yet the loop below still reads the host's messages until it goes.
      break;
  }

  // Until the host goes: its pings, and its declines of announced sessions.
  for (;;) {
    auto message = connection::read_server_msg(socket);
    if (!message) break;
    if (std::holds_alternative<ServerMsg::Ping>(message->value)) {
      bool answer;
      {
        auto s = state.lock();
        auto found = s->hosts.find(hello.device_id);
        // Pings are counted only while this connection is still the standing registration for its
        // ID.
        if (found != s->hosts.end() && found->second.connection == id) ++found->second.registration.pings;
        answer = s->answer_pings;
      }
      if (answer) (void)send_locked(*writer, {ServerMsg::Pong{}});
    } else if (const auto* no = std::get_if<ServerMsg::DeclineSession>(&message->value)) {
      decline(no->token, no->reason);
    } else {
      applog::log_debug(
          textfmt::format("host {} sent message {}; dropped", hello.device_id, message->value.index()));
    }
  }
  {
    auto s = state.lock();
    auto found = s->hosts.find(hello.device_id);
    // The connection id check keeps an older connection that closes late from removing a newer
    // registration.
    if (found != s->hosts.end() && found->second.connection == id) s->hosts.erase(found);
    if (--s->host_connections[hello.device_id] == 0) s->host_connections.erase(hello.device_id);
  }
  applog::log_info(textfmt::format("host {} disconnected", hello.device_id));
}

void Server::Impl::serve_viewer(net::TcpSocket& socket, std::uint64_t id, const ServerMsg::ConnectTo& ask) {
  auto address = peer_text(socket);
  const std::size_t token_length = state.lock()->token_length;
  // Random hex, as long as asked: a server that signs its tokens makes them long.
  auto token = textutil::random_hex((token_length + 1) / 2);
  token.resize(token_length);
  applog::log_info(textfmt::format("viewer {} asks for {} ({})", address, ask.device_id,
                                   ask.with_password ? "password" : "one-time code"));
  auto refuse = [&](std::string_view reason) {
    applog::log_info(textfmt::format("viewer {} refused: {}", address, reason));
    (void)connection::send_server_msg(socket, {ServerMsg::ConnectRefused{std::string(reason)}});
  };

  // The sender is parked in `waiting` under the token; hand_over or decline delivers the outcome
  // through it.
  auto [outcome_tx, outcome_rx] = channel::make<JoinOutcome>();
  std::shared_ptr<Writer> host;
  {
    auto s = state.lock();
    auto found = s->hosts.find(ask.device_id);
    // After kill() nobody would let go of the waiting entry.
    if (found != s->hosts.end() && s->serving) {
      host = found->second.writer;
      s->waiting.emplace(token, std::move(outcome_tx));
    }
  }
  // The viewer is told the host is not online either when no registration stands or when the
  // announcement to the host cannot be sent.
  if (!host ||
      !send_locked(*host, {ServerMsg::IncomingSession{token, address, std::nullopt, ask.with_password}})) {
    forget(token);
    refuse(NOT_ONLINE);
    return;
  }

  // Blocks for up to JOIN_WAIT until hand_over sends the host's socket or decline sends a reason.
  auto outcome = outcome_rx.recv_for(JOIN_WAIT);
  // On timeout this removes the entry, so a late join or decline finds nothing. After a delivery
  // the entry is already gone.
  forget(token);
  if (!outcome) {
    // Closed: kill() let go of the waiting viewers.
    if (outcome.error() == channel::RecvError::Empty) refuse(NO_JOIN);
    return;
  }
  if (const auto* reason = std::get_if<std::string>(&*outcome)) {
    refuse(*reason);
    return;
  }
  begin_relay(std::move(socket), id, std::move(std::get<net::TcpSocket>(*outcome)), token);
}

// Matches a host's JoinSession connection to the viewer waiting on that token and passes the
// socket along. An unknown token, or a viewer that has already stopped waiting, only logs.
void Server::Impl::hand_over(net::TcpSocket socket, std::uint64_t id, const std::string& token) {
  std::optional<channel::Sender<JoinOutcome>> viewer;
  {
    auto s = state.lock();
    auto found = s->waiting.find(token);
    if (found != s->waiting.end()) {
      viewer = std::move(found->second);
      s->waiting.erase(found);
      // From here the viewer's thread owns the connection.
      s->open.erase(id);
    }
  }
  if (!viewer || !viewer->send(std::move(socket))) {
    applog::log_info(textfmt::format("join for session {}, which no viewer waits for; closed", token));
  }
}

// A token that is no longer waiting (timed out, joined or killed) is ignored.
void Server::Impl::decline(const std::string& token, const std::string& reason) {
  std::optional<channel::Sender<JoinOutcome>> viewer;
  {
    auto s = state.lock();
    auto found = s->waiting.find(token);
    if (found == s->waiting.end()) return;
    viewer = std::move(found->second);
    s->waiting.erase(found);
  }
  viewer->send(reason);
}

void Server::Impl::begin_relay(net::TcpSocket viewer, std::uint64_t viewer_id, net::TcpSocket host,
                               const std::string& token) {
  // Each direction's thread reads one connection and writes the other through a handle of its own.
  auto viewer_out = viewer.try_clone();
  auto host_out = host.try_clone();
  auto viewer_stop = viewer.duplicate();
  auto host_stop = host.duplicate();
  if (!viewer_out || !host_out || !viewer_stop || !host_stop) {
    applog::log_warn(textfmt::format("session {}: couldn't duplicate its connections", token));
    return;
  }
  std::uint64_t relay_id;
  {
    auto s = state.lock();
    // After kill() no relay starts; the viewer gets no SessionReady.
    if (!s->serving) return;
    // Removed from `open` so that a later kill() leaves this relayed connection alone.
    s->open.erase(viewer_id);
    relay_id = s->next_id++;
    s->relays.emplace(relay_id, Relay{std::move(*viewer_stop), std::move(*host_stop)});
  }
  // Only now is the viewer told: from here a kill() leaves the session running.
  if (!connection::send_server_msg(viewer, {SessionReady{}})) {
    // The viewer could not be told, so the relay entry is removed and the sockets end with this
    // function.
    end_relay(relay_id);
    return;
  }
  applog::log_info(textfmt::format("session {}: host joined, relaying", token));
  // up reads the viewer and writes to the host; down reads the host and writes to the viewer.
  auto up =
      std::make_shared<std::pair<net::TcpSocket, net::TcpSocket>>(std::move(viewer), std::move(*host_out));
  auto down =
      std::make_shared<std::pair<net::TcpSocket, net::TcpSocket>>(std::move(host), std::move(*viewer_out));
  // Each direction calls end_relay when its pump stops; pump's shutdowns also end the other
  // direction.
  auto run = [this, relay_id](auto ends) {
    return [this, relay_id, ends] {
      pump(ends->first, ends->second);
      end_relay(relay_id);
    };
  };
  // If a thread fails to start, both connections are shut down so any pump already running ends.
  // When the first start fails, the second is not attempted.
  if (!relays.start("relay", run(up)) || !relays.start("relay", run(down))) {
    up->first.shutdown_both();
    down->first.shutdown_both();
  }
}

void Server::Impl::end_relay(std::uint64_t relay_id) {
  // Both directions come here; the first one reports.
  if (state.lock()->relays.erase(relay_id) > 0) {
    applog::log_info(textfmt::format("relayed session {} ended", relay_id));
  }
}

// Gives the connection an id and keeps a duplicate handle in `open` for kill(). No id is given
// once serving is false.
std::optional<std::uint64_t> Server::Impl::track(net::TcpSocket& socket) {
  auto copy = socket.duplicate();
  if (!copy) return std::nullopt;
  auto s = state.lock();
  if (!s->serving) return std::nullopt;
  auto id = s->next_id++;
  s->open.emplace(id, std::move(*copy));
  return id;
}

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() { stop(); }

Result<std::uint16_t> Server::start(std::uint16_t port) {
  if (impl_->serving()) return io_error(ErrorKind::Other, "the server is already running");
  // The port actually bound is what start() returns and what port() reports.
  auto listener = net::TcpListener::bind_loopback(port);
  if (!listener) return std::unexpected(listener.error());
  impl_->listener.emplace(std::move(*listener));
  std::uint16_t bound = impl_->listener->port();
  {
    auto s = impl_->state.lock();
    s->serving = true;
    s->port = bound;
  }
  // The thread holds a raw Impl pointer. The destructor's stop() joins it through kill() before
  // impl_ is freed.
  auto thread = threads::spawn("rendezvous", [impl = impl_.get()] { impl->accept_loop(); });
  if (!thread) {
    // Rolls back, so a later start() is not refused as already running.
    impl_->state.lock()->serving = false;
    impl_->listener.reset();
    return std::unexpected(thread.error());
  }
  impl_->acceptor = std::move(*thread);
  applog::log_info(textfmt::format("rendezvous server listening on 127.0.0.1:{}", bound));
  return bound;
}

std::uint16_t Server::port() const { return impl_->state.lock()->port; }

// Collects everything under the lock and then shuts it down without the lock. Registered hosts are
// forgotten, but relayed sessions keep running.
void Server::kill() {
  std::vector<std::unique_ptr<Stream>> open;
  std::map<std::string, channel::Sender<JoinOutcome>> waiting;
  std::uint16_t port;
  {
    auto s = impl_->state.lock();
    if (!s->serving) return;
    s->serving = false;
    port = s->port;
    for (auto& [id, handle] : s->open) open.push_back(std::move(handle));
    s->open.clear();
    waiting.swap(s->waiting);
    s->hosts.clear();
  }
  // accept() does not return by itself: one last call wakes it, and it sees the server is done.
  (void)net::TcpSocket::connect("127.0.0.1", port, 2s);
  impl_->acceptor.join();
  impl_->listener.reset();
  // Shutting the tracked connections wakes handler threads blocked on reads, so join_all below can
  // finish.
  for (auto& handle : open) handle->shutdown_both();
  // Destroying the senders closes the channels, so viewers in recv_for return Closed and send no
  // refusal.
  waiting.clear();  // the waiting viewers' threads wake and end
  impl_->handlers.join_all();
  applog::log_info(textfmt::format("rendezvous server on port {} stopped", port));
}

// Does everything kill() does, then ends the relayed sessions by shutting down both ends and joins
// their threads. A second call finds nothing left to do.
void Server::stop() {
  kill();
  std::vector<Relay> running;
  {
    auto s = impl_->state.lock();
    for (auto& [id, relay] : s->relays) running.push_back(std::move(relay));
    s->relays.clear();
  }
  for (auto& relay : running) {
    relay.viewer->shutdown_both();
    relay.host->shutdown_both();
  }
  impl_->relays.join_all();
}

// Applies only to registrations that arrive after the call.
void Server::set_register_reply(RegisterReply reply, std::string reason) {
  auto s = impl_->state.lock();
  s->reply = reply;
  s->refusal = std::move(reason);
}

void Server::set_answer_pings(bool on) { impl_->state.lock()->answer_pings = on; }

void Server::set_token_length(std::size_t length) {
  // The length is never below 16: 8 becomes 16, while 40 stays 40.
  impl_->state.lock()->token_length = std::max<std::size_t>(length, 16);
}

// A copy of each standing registration, taken under the lock.
std::vector<Registration> Server::registrations() const {
  std::vector<Registration> out;
  auto s = impl_->state.lock();
  for (const auto& [id, host] : s->hosts) out.push_back(host.registration);
  return out;
}

// Counts accepted registrations over the server's life, including hosts that have since
// disconnected.
std::size_t Server::registration_count(std::string_view device_id) const {
  auto s = impl_->state.lock();
  auto found = s->registered.find(std::string(device_id));
  return found == s->registered.end() ? 0 : found->second;
}

// Polls every 10 ms until the standing registration's number exceeds `after`. Passing
// registration_count() taken before a reconnect therefore waits for the next registration, for
// example after=2 waits for number 3. On timeout the error lists the count, the standing number,
// whether the server is serving, and the other hosts.
Result<void> Server::wait_registered(std::string_view device_id, std::chrono::milliseconds timeout,
                                     std::size_t after) const {
  const std::string id(device_id);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      auto s = impl_->state.lock();
      auto found = s->hosts.find(id);
      if (found != s->hosts.end() && found->second.number > after) return {};
      if (std::chrono::steady_clock::now() >= deadline) {
        auto count = s->registered.find(id);
        std::string standing = found == s->hosts.end()
                                   ? "none stands"
                                   : textfmt::format("the standing one is number {}", found->second.number);
        std::string others;
        for (const auto& [other, host] : s->hosts) {
          if (other != id) others += (others.empty() ? "; other hosts registered: " : ", ") + other;
        }
        return io_error(ErrorKind::TimedOut,
                        textfmt::format("waited {} ms for registration number {} of host {}: the server accepted "
                                        "{} of its registrations and {}{}{}",
                                        timeout.count(), after + 1, id,
                                        count == s->registered.end() ? 0 : count->second, standing,
                                        s->serving ? "" : "; the server is not serving", others));
      }
    }
    std::this_thread::sleep_for(10ms);
  }
}

// Duplicate IDs collapse in the set, and an empty list accepts every host again.
void Server::accept_only(std::vector<std::string> device_ids) {
  impl_->state.lock()->accepted = {device_ids.begin(), device_ids.end()};
}

std::size_t Server::host_connections(std::string_view device_id) const {
  auto s = impl_->state.lock();
  auto found = s->host_connections.find(std::string(device_id));
  return found == s->host_connections.end() ? 0 : found->second;
}

// Counts sessions whose relay entry still exists; an entry goes when its first direction ends.
std::size_t Server::relayed_sessions() const { return impl_->state.lock()->relays.size(); }

// The viewer side: connects, asks for device_id, and waits for SessionReady. On success the
// returned socket carries the relayed session; a ConnectRefused becomes an error holding its
// reason.
Result<net::TcpSocket> reach_host(std::string_view server_host, std::uint16_t server_port,
                                  std::string_view device_id, bool with_password) {
  auto socket = net::TcpSocket::connect(server_host, server_port, CONNECT_TIMEOUT);
  if (!socket) return std::unexpected(socket.error());
  if (auto done = socket->set_nodelay(true); !done) return std::unexpected(done.error());
  ServerMsg ask{ServerMsg::ConnectTo{PROTOCOL_VERSION, std::string(device_id), {}, with_password}};
  if (auto sent = connection::send_server_msg(*socket, ask); !sent) return std::unexpected(sent.error());
  // The server answers within its join wait; the margin covers the way there and back.
  if (auto done = socket->set_read_timeout(JOIN_WAIT + 5s); !done) return std::unexpected(done.error());
  auto answer = connection::read_server_msg(*socket);
  if (!answer) return std::unexpected(answer.error());
  if (const auto* no = std::get_if<ServerMsg::ConnectRefused>(&answer->value))
    return io_error(ErrorKind::Other, no->reason);
  if (!std::holds_alternative<SessionReady>(answer->value))
    return io_error(ErrorKind::InvalidData, "unexpected reply from server");
  // The timeout is cleared so reads during the relayed session do not time out.
  if (auto done = socket->set_read_timeout(std::nullopt); !done) return std::unexpected(done.error());
  return std::move(*socket);
}

}  // namespace rendezvous
