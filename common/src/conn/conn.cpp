#include "conn/conn.h"

#include <limits>
#include <thread>

#include "logging/applog.h"
#include "platform/threads.h"
#include "text/textfmt.h"

namespace conn {
namespace {
bool is_video(const Message& message) { return std::holds_alternative<Message::Video>(message.value); }
}  // namespace

std::pair<Outbox, OutboxQueues> make_queues(std::unique_ptr<Stream> socket) {
  auto [main_tx, main_rx] = channel::make<Message>();
  auto [bulk_tx, bulk_rx] = channel::make<BulkItem>(BULK_CAPACITY);
  auto counter = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto budget = std::make_shared<MainBudget>();
  budget->socket = std::move(socket);
  return {Outbox{std::move(bulk_tx), std::move(main_tx), counter, budget},
          OutboxQueues{std::move(main_rx), std::move(bulk_rx), counter, budget}};
}

Outbox start_sender(secure::SendHalf half) {
  // Without a duplicate a peer past the budget still loses its messages; the sender then stops
  // before its next write.
  auto duplicate = half.stream().duplicate();
  auto [outbox, queues] = make_queues(duplicate ? std::move(*duplicate) : nullptr);
  // threads::spawn takes a copyable function: the move-only half and queues travel in a shared box.
  struct Owned {
    secure::SendHalf half;
    OutboxQueues queues;
  };
  auto owned = std::make_shared<Owned>(Owned{std::move(half), std::move(queues)});
  auto thread =
      threads::spawn("sender", [owned] { run_sender(std::move(owned->half), std::move(owned->queues)); });
  // On failure the lambda, and with it the receiving ends, is already gone: sends report broken.
  if (thread) thread->detach();
  return outbox;
}

bool send(const Outbox& outbox, Message message) {
  // Counted before queuing so the encoder never sees a queued picture missing from the count.
  if (is_video(message) && outbox.video_in_flight) outbox.video_in_flight->fetch_add(1);
  MainBudget* budget = outbox.budget.get();
  if (!budget) return !outbox.main.send(std::move(message));
  if (budget->exceeded.load()) return true;
  // Atomics and at most one shutdown: callers hold the registry's lock, so this never waits.
  const std::size_t size = wire::encoded_size(message);
  if (budget->queued.fetch_add(size) + size > MAIN_QUEUE_BUDGET) {
    budget->queued.fetch_sub(size);
    if (!budget->exceeded.exchange(true) && budget->socket) budget->socket->shutdown_both();
    return true;
  }
  if (outbox.main.send(std::move(message))) return false;
  budget->queued.fetch_sub(size);
  return true;
}

bool over_budget(const Outbox& outbox) { return outbox.budget && outbox.budget->exceeded.load(); }

bool send_bulk(const Outbox& outbox, Message message, WrittenNotice written) {
  return !outbox.bulk.send(BulkItem{std::move(message), std::move(written)});
}

void run_sender(secure::SendHalf half, OutboxQueues queues) {
  auto& counter = *queues.video_in_flight;
  MainBudget& budget = *queues.budget;
  bool bulk_closed = false;
  for (;;) {
    // Past the budget the connection is being cut: what still waits is dropped with the queues.
    if (budget.exceeded.load()) break;
    std::optional<Message> next;
    bool from_main = false;
    // Goes out of scope unsignalled when the write fails or the thread stops.
    WrittenNotice written;
    if (auto got = queues.main.try_recv()) {
      next = std::move(*got);
      from_main = true;
    } else if (got.error() == channel::RecvError::Closed) {
      break;
    } else if (!bulk_closed) {
      if (auto chunk = queues.bulk.recv_for(BULK_WAIT)) {
        next = std::move(chunk->message);
        written = std::move(chunk->written);
      } else if (chunk.error() == channel::RecvError::Closed) {
        bulk_closed = true;
      } else {
        continue;
      }
    }
    if (!next) {
      // Nobody can queue bulk data any more: wait on main alone.
      auto got = queues.main.recv();
      if (!got) break;
      next = std::move(*got);
      from_main = true;
    }
    const bool ok = write_one(half, counter, *next);
    if (from_main) budget.queued.fetch_sub(wire::encoded_size(*next));
    if (!ok) break;
    written.send(std::monostate{});
  }
  half.stream().shutdown_both();
}

bool write_one(secure::SendHalf& half, std::atomic<std::uint32_t>& video_in_flight, const Message& message) {
  auto written = secure::send(half, message);
  if (!written) applog::log_debug(textfmt::format("sending stopped: {}", written.error().text));
  if (is_video(message)) video_in_flight.fetch_sub(1);
  return written.has_value();
}

Watchdog start_watchdog(Stream& socket, std::chrono::milliseconds timeout, std::string label) {
  std::unique_ptr<Stream> duplicate;
  // Without a duplicate the watchdog can still report the time-out, just not close anything.
  if (auto copy = socket.duplicate()) duplicate = std::move(*copy);
  auto [signal_tx, signal_rx] = channel::make<std::monostate>();
  struct Owned {
    channel::Receiver<std::monostate> signal;
    std::unique_ptr<Stream> duplicate;
  };
  auto owned = std::make_shared<Owned>(Owned{std::move(signal_rx), std::move(duplicate)});
  auto thread = threads::spawn("", [owned, timeout, label = std::move(label)] {
    run_watchdog(std::move(owned->signal), std::move(owned->duplicate), timeout, label);
  });
  if (!thread) fatal(textfmt::format("couldn't start the watchdog thread: {}", thread.error().text));
  thread->detach();
  return Watchdog(std::move(signal_tx));
}

void disarm_watchdog(Watchdog watchdog) { watchdog.signal(); }

void drop_watchdog(Watchdog) {}

void run_watchdog(channel::Receiver<std::monostate> signal, std::unique_ptr<Stream> duplicate,
                  std::chrono::milliseconds timeout, const std::string& label) {
  auto got = signal.recv_for(timeout);
  // A signal or a dropped handle both end the watch; the duplicate closes, the connection stays.
  if (got || got.error() == channel::RecvError::Closed) return;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  applog::log_info(textfmt::format("{}: no answer within {}s — closing the connection", label, seconds));
  if (duplicate) duplicate->shutdown_both();
}

void enable_keepalive(net::TcpSocket& socket) {
  auto done = set_keepalive(socket, KEEPALIVE_IDLE, KEEPALIVE_INTERVAL);
  if (!done) applog::log_debug(textfmt::format("couldn't enable TCP keepalive: {}", done.error().text));
}

std::uint32_t keepalive_millis(std::optional<std::chrono::milliseconds> duration) {
  constexpr auto MAX = std::numeric_limits<std::uint32_t>::max();
  if (!duration || duration->count() <= 0) return 0;
  if (duration->count() >= static_cast<std::int64_t>(MAX)) return MAX;
  return static_cast<std::uint32_t>(duration->count());
}

std::string describe_error(const IoError& error) {
  switch (error.kind) {
    case ErrorKind::PermissionDenied:
      return "The secure connection failed (data couldn't be decrypted).";
    case ErrorKind::ConnectionReset:
    case ErrorKind::ConnectionAborted:
    case ErrorKind::NotConnected:
    case ErrorKind::BrokenPipe:
      return "The connection was interrupted (by the network, the server, or the other computer).";
    case ErrorKind::WouldBlock:
    case ErrorKind::TimedOut:
      return "The connection timed out: nothing arrived from the other side for too long. The network "
             "between the computers and the server may have dropped.";
    case ErrorKind::UnexpectedEof:
      return "The connection was closed by the remote computer or the server.";
    default:
      return textfmt::format("The connection was lost ({}).", error.text);
  }
}

}  // namespace conn
