#pragma once
// The worker's side of the IPC: a loopback listener whose port and key the ticket publishes. A
// program of the signed-in user (peer_check) that sends the key as its first line gets one complete
// view per line every 250 ms, and each command line it sends is executed as the host's own window
// would execute it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/peer_check.h"
#include "logging/flood.h"
#include "platform/socket.h"
#include "platform/stream.h"
#include "state/state.h"
#include "sync/guarded.h"

namespace ipc {

// The window has this long for its whole key line, however slowly its bytes come.
inline constexpr auto KEY_TIMEOUT = std::chrono::seconds(5);
inline constexpr auto VIEW_EVERY = std::chrono::milliseconds(250);
// Connections that have not proved the key yet, each with its own thread. Beyond this many, one is
// closed: the oldest, once it has waited OLDEST_CLOSED_AFTER, otherwise the newest. So a program that
// holds every place and reconnects as soon as one frees cannot keep a window out for long: the
// window's fresh connection outlives the reconnections that follow it, and sends its key at once.
inline constexpr int MAX_PENDING_KEYS = 4;
inline constexpr auto OLDEST_CLOSED_AFTER = std::chrono::seconds(1);
// After a failed accept, so that an error that repeats does not spin.
inline constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(100);

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The connections that have not proved the key yet, oldest first. Safe from any thread.
class PendingKeys {
 public:
  explicit PendingKeys(int limit, Clock clock = std::chrono::steady_clock::now,
                       std::chrono::milliseconds oldest_closed_after = OLDEST_CLOSED_AFTER);

  struct Entered {
    std::optional<std::uint64_t> id;  // none: no place, the new connection is to be closed
    bool closed_oldest = false;       // the oldest was shut down (through its closer) to make room
  };
  // Counts a connection in; closer shuts it down should it have to make room later.
  Entered enter(std::unique_ptr<Stream> closer);
  // False when the connection had been closed to make room (its place was already gone).
  bool leave(std::uint64_t id);
  int count();

 private:
  struct Waiting {
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point since;
    std::unique_ptr<Stream> closer;
  };
  struct Places {
    std::vector<Waiting> waiting;  // in arrival order
    std::uint64_t next_id = 1;
  };
  const int limit_;
  const Clock clock_;
  const std::chrono::milliseconds oldest_closed_after_;
  Guarded<Places> places_;
};

// One counted connection: it leaves the count when released or when this dies. Empty: counts nothing.
class PendingPlace {
 public:
  PendingPlace() = default;
  struct Taken;
  // A place in pending for the connection that closer shuts down; see PendingKeys::enter.
  static Taken take(std::shared_ptr<PendingKeys> pending, std::unique_ptr<Stream> closer);
  PendingPlace(PendingPlace&& other) noexcept
      : pending_(std::move(other.pending_)), id_(std::exchange(other.id_, 0)) {}
  PendingPlace& operator=(PendingPlace&& other) noexcept;
  PendingPlace(const PendingPlace&) = delete;
  PendingPlace& operator=(const PendingPlace&) = delete;
  ~PendingPlace() { (void)release(); }

  explicit operator bool() const { return pending_ != nullptr; }
  // False when the connection was closed to make room for a newer one; true otherwise (an empty
  // place included).
  bool release();

 private:
  std::shared_ptr<PendingKeys> pending_;
  std::uint64_t id_ = 0;
};

struct PendingPlace::Taken {
  PendingPlace place;  // empty: the new connection is to be closed
  bool closed_oldest = false;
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
// One turn of the accepting loop: the next connection is closed at once unless the program at its
// other end passes check_accepted (peers), and otherwise gets a place and a thread of its own (see
// PendingKeys for a full count); a failed accept is followed by pause. The lines of closed and
// refused connections go through refusals.
void accept_next(net::TcpListener& listener, PeerQueries& peers, const std::shared_ptr<PendingKeys>& pending,
                 const std::shared_ptr<session::HostState>& state, const std::string& key,
                 const std::function<void(std::chrono::milliseconds)>& pause,
                 const std::shared_ptr<applog::FloodGate>& refusals);
void connection_thread(net::TcpSocket socket, std::shared_ptr<session::HostState> state, std::string key,
                       PendingPlace place, std::shared_ptr<applog::FloodGate> refusals);
// Serves one window until it disconnects. The place is left once the key line is judged; a
// connection closed to make room ends there without a line of its own.
void serve_connection(net::TcpSocket socket, std::shared_ptr<session::HostState> state, const std::string& key,
                      KeyWait wait = {});
// Writes a view at once and then every 250 ms until a write fails.
void view_writer_thread(net::TcpSocket socket, std::shared_ptr<session::HostState> state);

}  // namespace ipc
