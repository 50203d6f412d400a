#pragma once
// The worker's side of the IPC: a loopback listener whose port and key the ticket publishes. A
// window that sends the key as its first line gets one complete view per line every 250 ms, and
// each command line it sends is executed as the host's own window would execute it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "logging/flood.h"
#include "platform/socket.h"
#include "session/state.h"

namespace ipc {

// The window has this long for its whole key line, however slowly its bytes come.
inline constexpr auto KEY_TIMEOUT = std::chrono::seconds(5);
inline constexpr auto VIEW_EVERY = std::chrono::milliseconds(250);
// Connections that have not proved the key yet, each with its own thread: a further one is closed
// at once, so a local program cannot hold threads and sockets without limit.
inline constexpr int MAX_PENDING_KEYS = 4;
// After a failed accept, so that an error that repeats does not spin.
inline constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(100);

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The count of connections that have not proved the key yet.
class PendingKeys {
 public:
  explicit PendingKeys(int limit) : limit_(limit) {}
  // Counts one more, or false when the limit is reached.
  bool enter();
  void leave();
  int count() const { return count_.load(); }

 private:
  const int limit_;
  std::atomic<int> count_{0};
};

// One counted connection: it leaves the count when released or when this dies. Empty: counts nothing.
class PendingPlace {
 public:
  PendingPlace() = default;
  // A place in pending, or an empty one when pending is full.
  static PendingPlace take(std::shared_ptr<PendingKeys> pending);
  PendingPlace(PendingPlace&& other) noexcept = default;
  PendingPlace& operator=(PendingPlace&& other) noexcept;
  PendingPlace(const PendingPlace&) = delete;
  PendingPlace& operator=(const PendingPlace&) = delete;
  ~PendingPlace() { release(); }

  explicit operator bool() const { return pending_ != nullptr; }
  void release();

 private:
  std::shared_ptr<PendingKeys> pending_;
};

// What bounds a connection until its key line is judged: the clock of its deadline and its place;
// and the gate of its refusal's line, which any local program can repeat at will.
struct KeyWait {
  Clock clock = std::chrono::steady_clock::now;
  PendingPlace place;
  std::shared_ptr<applog::FloodGate> refusals = std::make_shared<applog::FloodGate>();
};

// True when the line, white space around it removed, is the key: compared in constant time, so the
// time taken tells nothing about how much of a guess was right.
bool key_matches(std::string_view line, std::string_view key);

// Listens on 127.0.0.1, starts the ticket thread and serves every window that connects. Parks the
// thread for good when it cannot listen. Never returns.
[[noreturn]] void run_server(std::shared_ptr<session::HostState> state);
// One turn of the accepting loop: the next connection gets a thread of its own, unless the pending
// ones are at their limit (then it is closed at once); a failed accept is followed by pause. The
// lines of closed and refused connections go through refusals.
void accept_next(net::TcpListener& listener, const std::shared_ptr<PendingKeys>& pending,
                 const std::shared_ptr<session::HostState>& state, const std::string& key,
                 const std::function<void(std::chrono::milliseconds)>& pause,
                 const std::shared_ptr<applog::FloodGate>& refusals);
void connection_thread(net::TcpSocket socket, std::shared_ptr<session::HostState> state, std::string key,
                       PendingPlace place, std::shared_ptr<applog::FloodGate> refusals);
// Serves one window until it disconnects. The place is left once the key line is judged.
void serve_connection(net::TcpSocket socket, std::shared_ptr<session::HostState> state, const std::string& key,
                      KeyWait wait = {});
// Writes a view at once and then every 250 ms until a write fails.
void view_writer_thread(net::TcpSocket socket, std::shared_ptr<session::HostState> state);

}  // namespace ipc
