#pragma once
// The outgoing side of one encrypted connection: two queues drained by one "sender" thread that
// owns the SendHalf, so frames are written whole and in a fixed order of precedence. Also the
// handshake watchdog, the TCP keep-alive settings and the wording of connection failures.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "sync/channel.h"
#include "base/error.h"
#include "wire/message.h"
#include "wire/wire.h"
#include "platform/socket.h"
#include "platform/stream.h"
#include "secure/secure.h"

// The bytes waiting on main, and the cut once they would pass conn::MAIN_QUEUE_BUDGET: a peer that
// stops reading would otherwise make the host hold all it is sent.
struct MainBudget {
  std::atomic<std::size_t> queued{0};
  std::atomic<bool> exceeded{false};
  std::unique_ptr<Stream> socket;  // a duplicate, to shut the connection down; none when it failed
};

// Signalled once the message it came with has been written; dropped unsignalled when the message
// was not (a failed write, or the sender gone with it still queued).
using WrittenNotice = channel::Sender<std::monostate>;

// One message of the bulk queue, with the notice its producer waits on, if any.
struct BulkItem {
  Message message;
  WrittenNotice written;
};

// Copied for every producer; all copies share the queues and the counter. The main queue closes
// when the last copy is gone.
struct Outbox {
  // bulk is declared before main so that main closes first when the last copy dies: the sender
  // thread then stops instead of taking a bulk message in between.
  channel::Sender<BulkItem> bulk;  // file-download data only, at most BULK_CAPACITY waiting
  channel::Sender<Message> main;  // everything else; drained first
  std::shared_ptr<std::atomic<std::uint32_t>> video_in_flight;  // Message::Video queued, not yet written
  std::shared_ptr<MainBudget> budget;
};

// The receiving ends of an Outbox, owned by its "sender" thread.
struct OutboxQueues {
  channel::Receiver<Message> main;
  channel::Receiver<BulkItem> bulk;
  std::shared_ptr<std::atomic<std::uint32_t>> video_in_flight;
  std::shared_ptr<MainBudget> budget;
};

// The handle of one watchdog thread; disarmed or dropped, the thread ends quietly.
class Watchdog {
 public:
  Watchdog() = default;
  explicit Watchdog(channel::Sender<std::monostate> signal) : signal_(std::move(signal)) {}
  Watchdog(Watchdog&&) noexcept = default;
  Watchdog& operator=(Watchdog&&) noexcept = default;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Dropping the sending end wakes the thread just as the signal does.
  ~Watchdog() = default;

  void signal() const { signal_.send(std::monostate{}); }

 private:
  channel::Sender<std::monostate> signal_;
};

namespace conn {

inline constexpr std::size_t BULK_CAPACITY = 16;
// How long the sender waits on bulk before looking at main again.
inline constexpr std::chrono::milliseconds BULK_WAIT{3};
inline constexpr std::chrono::seconds KEEPALIVE_IDLE{15};
inline constexpr std::chrono::seconds KEEPALIVE_INTERVAL{5};

// Bytes (encoded) that may wait on main: room for two of the largest frames. Video is held back by
// its in-flight count; everything else only by this.
inline constexpr std::size_t MAIN_QUEUE_BUDGET = 2 * std::size_t{wire::MAX_FRAME_LEN};

// The queues and the counters (0) of a new connection, not yet drained by anyone; `socket`, when
// given, is shut down once main's budget is exceeded.
std::pair<Outbox, OutboxQueues> make_queues(std::unique_ptr<Stream> socket = nullptr);

// Starts the detached "sender" thread with half and returns the Outbox at once. If the thread
// cannot start, the queues are gone and every send reports a broken queue.
Outbox start_sender(secure::SendHalf half);

// Queues a message on main (never blocks); a Message::Video first counts as in flight. True when
// the queue is broken and the message was dropped. A message that would take main past
// MAIN_QUEUE_BUDGET breaks it for good: the connection is shut down, as if a write had failed.
bool send(const Outbox& outbox, Message message);
// Whether main's budget was exceeded: the peer stopped reading.
bool over_budget(const Outbox& outbox);

// Queues file-download data on bulk, blocking while BULK_CAPACITY wait. True when the queue is
// broken (also for a sender that was waiting when the sender thread ended). written, when given, is
// signalled once the message has been written.
bool send_bulk(const Outbox& outbox, Message message, WrittenNotice written = {});

// The body of the "sender" thread: main first, bulk only when main is empty. Ends when main is
// closed and empty, a write fails or main's budget was exceeded, then shuts the connection down.
void run_sender(secure::SendHalf half, OutboxQueues queues);

// Writes one message; after a Message::Video, written or not, it no longer counts as in flight.
// True when the write succeeded.
bool write_one(secure::SendHalf& half, std::atomic<std::uint32_t>& video_in_flight, const Message& message);

// Arms a watchdog that shuts the connection down unless disarmed within timeout. It works on its own
// duplicate of the socket; without one it only logs.
Watchdog start_watchdog(Stream& socket, std::chrono::milliseconds timeout, std::string label);
void disarm_watchdog(Watchdog watchdog);
// The same as disarming: for callers that give up early.
void drop_watchdog(Watchdog watchdog);
// The body of the watchdog thread.
void run_watchdog(channel::Receiver<std::monostate> signal, std::unique_ptr<Stream> duplicate,
                  std::chrono::milliseconds timeout, const std::string& label);

// Keep-alive probes after KEEPALIVE_IDLE of silence, every KEEPALIVE_INTERVAL; a failure is logged.
void enable_keepalive(net::TcpSocket& socket);
// Switches SO_KEEPALIVE on and sets the idle time and interval (absent counts as 0).
Result<void> set_keepalive(net::TcpSocket& socket, std::optional<std::chrono::milliseconds> idle,
                           std::optional<std::chrono::milliseconds> interval);
// A duration in whole milliseconds, saturating at 4,294,967,295; absent (or negative) is 0.
std::uint32_t keepalive_millis(std::optional<std::chrono::milliseconds> duration);

// The sentence that tells the user why the connection failed.
std::string describe_error(const IoError& error);

}  // namespace conn
