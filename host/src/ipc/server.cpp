#include "ipc/server.h"

#include <sodium.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "logging/applog.h"
#include "backend/backend.h"
#include "ipc/lines.h"
#include "ipc/ticket.h"
#include "platform/threads.h"
#include "text/textfmt.h"
#include "text/textutil.h"
#include "viewjson/viewjson.h"

namespace ipc {

namespace {

// Starts an unnamed thread that nobody joins; false when the system would not start it.
bool start_detached(std::function<void()> body) {
  auto thread = threads::spawn("", std::move(body));
  if (!thread) return false;
  thread->detach();
  return true;
}

[[noreturn]] void park() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// The reading socket as the window's lines arrive: until lifted, each read waits at most for what
// is left of the key line's time, so a window that sends a byte now and then cannot stretch it.
class KeyDeadline final : public Stream {
 public:
  KeyDeadline(net::TcpSocket& socket, Clock clock)
      : socket_(socket), clock_(std::move(clock)), deadline_(clock_() + KEY_TIMEOUT) {}

  void lift() { lifted_ = true; }

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    if (!lifted_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock_());
      if (left <= std::chrono::milliseconds(0)) return io_error(ErrorKind::TimedOut, "the key line took too long");
      // A read without its limit could hold the connection's place for good.
      if (auto limited = socket_.set_read_timeout(left); !limited) return std::unexpected(limited.error());
    }
    return socket_.read_some(buffer);
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override { return socket_.write_some(bytes); }
  Result<std::unique_ptr<Stream>> duplicate() override { return socket_.duplicate(); }
  void shutdown_both() override { socket_.shutdown_both(); }

 private:
  net::TcpSocket& socket_;
  Clock clock_;
  std::chrono::steady_clock::time_point deadline_;
  bool lifted_ = false;
};

}  // namespace

PendingKeys::PendingKeys(int limit, Clock clock, std::chrono::milliseconds oldest_closed_after)
    : limit_(limit), clock_(std::move(clock)), oldest_closed_after_(oldest_closed_after) {}

PendingKeys::Entered PendingKeys::enter(std::unique_ptr<Stream> closer) {
  Entered entered;
  std::unique_ptr<Stream> closing;
  {
    auto places = places_.lock();
    const auto now = clock_();
    if (static_cast<int>(places->waiting.size()) >= limit_) {
      // Only one that has had its time: otherwise a quick run of reconnections would close the
      // window's connection in turn before its key could arrive.
      if (places->waiting.empty() || now - places->waiting.front().since < oldest_closed_after_)
        return entered;
      closing = std::move(places->waiting.front().closer);
      places->waiting.erase(places->waiting.begin());
      entered.closed_oldest = true;
    }
    entered.id = places->next_id++;
    places->waiting.push_back(Waiting{*entered.id, now, std::move(closer)});
  }
  // Its thread wakes from its read and, finding its place gone, ends quietly.
  if (closing) closing->shutdown_both();
  return entered;
}

bool PendingKeys::leave(std::uint64_t id) {
  std::unique_ptr<Stream> closer;
  auto places = places_.lock();
  auto found = std::ranges::find(places->waiting, id, &Waiting::id);
  if (found == places->waiting.end()) return false;
  closer = std::move(found->closer);
  places->waiting.erase(found);
  return true;
}

int PendingKeys::count() { return static_cast<int>(places_.lock()->waiting.size()); }

PendingPlace::Taken PendingPlace::take(std::shared_ptr<PendingKeys> pending, std::unique_ptr<Stream> closer) {
  Taken taken;
  PendingKeys::Entered entered = pending->enter(std::move(closer));
  taken.closed_oldest = entered.closed_oldest;
  if (entered.id) {
    taken.place.pending_ = std::move(pending);
    taken.place.id_ = *entered.id;
  }
  return taken;
}

PendingPlace& PendingPlace::operator=(PendingPlace&& other) noexcept {
  if (this != &other) {
    (void)release();
    pending_ = std::move(other.pending_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

bool PendingPlace::release() {
  if (!pending_) return true;
  const bool held = pending_->leave(id_);
  pending_.reset();
  return held;
}

bool key_matches(std::string_view line, std::string_view key) {
  std::string_view given = textutil::trim(line);
  // The length is no secret (always 48); the bytes are compared in full whatever they hold.
  if (given.size() != key.size() || key.empty()) return false;
  return sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

void run_server(std::shared_ptr<session::HostState> state) {
  auto listener = net::TcpListener::bind_loopback(0);
  if (!listener) {
    applog::log_warn(textfmt::format("ipc: couldn't listen: {}", listener.error().text));
    park();
  }
  const std::uint16_t port = listener->port();
  const std::string key = make_key();
  if (!start_detached([json = ticket_json(port, key)] { ticket_thread(json); }))
    fatal("failed to spawn the ticket thread");
  applog::log_info(textfmt::format("ipc: listening on 127.0.0.1:{}", port));
  auto pending = std::make_shared<PendingKeys>(MAX_PENDING_KEYS);
  const auto pause = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
  const auto refusals = std::make_shared<applog::FloodGate>();
  const auto peers = system_peer_queries();
  for (;;) accept_next(*listener, *peers, pending, state, key, pause, refusals);
}

void accept_next(net::TcpListener& listener, PeerQueries& peers, const std::shared_ptr<PendingKeys>& pending,
                 const std::shared_ptr<session::HostState>& state, const std::string& key,
                 const std::function<void(std::chrono::milliseconds)>& pause,
                 const std::shared_ptr<applog::FloodGate>& refusals) {
  auto accepted = listener.accept();
  if (!accepted) {
    pause(ACCEPT_PAUSE);
    return;
  }
  // Before it takes a place: another user's programs, or the user's own sandboxed ones, could
  // otherwise fill every place as fast as they free, and keep the window out.
  if (auto peer = check_accepted(peers, *accepted); !peer) {
    refusals->log(applog::WARN, textfmt::format("ipc: a connection was refused: {}", peer.error()));
    return;
  }
  // A handle of its own, so that the connection can be shut down should it have to make room.
  auto closer = accepted->duplicate();
  if (!closer) return;
  auto [place, closed_oldest] = PendingPlace::take(pending, std::move(*closer));
  if (!place || closed_oldest) {
    refusals->log(applog::DEBUG,
                  textfmt::format("ipc: a connection was closed: {} others have not sent the key yet",
                                  MAX_PENDING_KEYS));
  }
  if (!place) return;
  // A thread that cannot start drops its connection and its place; the window tries again.
  (void)start_detached([socket = std::make_shared<net::TcpSocket>(std::move(*accepted)), state, key,
                        place = std::make_shared<PendingPlace>(std::move(place)), refusals]() mutable {
    connection_thread(std::move(*socket), std::move(state), std::move(key), std::move(*place),
                      std::move(refusals));
  });
}

void connection_thread(net::TcpSocket socket, std::shared_ptr<session::HostState> state, std::string key,
                       PendingPlace place, std::shared_ptr<applog::FloodGate> refusals) {
  serve_connection(std::move(socket), std::move(state), key,
                   KeyWait{.place = std::move(place), .refusals = std::move(refusals)});
  sodium_memzero(key.data(), key.size());
}

void serve_connection(net::TcpSocket socket, std::shared_ptr<session::HostState> state, const std::string& key,
                      KeyWait wait) {
  auto reading = socket.try_clone();
  if (!reading) return;
  KeyDeadline lines(*reading, std::move(wait.clock));
  // One reader for the key and the commands: a window may send its first command right behind the
  // key, into the same buffer.
  LineReader reader(lines);
  auto key_line = reader.next(MAX_KEY_LINE_BYTES);
  // Closed to make room: its line was written when that happened.
  if (!wait.place.release()) return;
  if (!key_line || !key_matches(key_line->value_or(""), key)) {
    wait.refusals->log(applog::WARN, "ipc: a connection without the right key was refused");
    return;
  }
  lines.lift();
  (void)reading->set_read_timeout(std::nullopt);
  applog::log_info("ipc: Quorvane Host window connected");
  auto writing = socket.try_clone();
  if (!writing) return;
  if (!start_detached([writer = std::make_shared<net::TcpSocket>(std::move(*writing)), state]() mutable {
        view_writer_thread(std::move(*writer), std::move(state));
      }))
    return;
  for (;;) {
    auto line = reader.next(MAX_MESSAGE_LINE_BYTES);
    if (!line || !*line) break;
    auto command = viewjson::read_ui_command(**line);
    if (!command) {
      // The parser quotes what it was given; the window must not be able to forge log lines.
      applog::log_warn(textfmt::format("ipc: bad command: {}", textutil::log_safe(command.error())));
      continue;
    }
    backend::execute_command(*state, std::move(*command));
  }
  // The view writer's handle would keep the connection open, streaming views to a window whose
  // commands nobody reads any more: end it for every handle, so the window sees the end.
  socket.shutdown_both();
  applog::log_info("ipc: Quorvane Host window disconnected");
}

void view_writer_thread(net::TcpSocket socket, std::shared_ptr<session::HostState> state) {
  for (;;) {
    if (!write_line(socket, viewjson::write_host_view(backend::snapshot_view(*state)))) return;
    std::this_thread::sleep_for(VIEW_EVERY);
  }
}

}  // namespace ipc
