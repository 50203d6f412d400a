#include "conn/conn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "loopback_pair.h"
#include "test_data.h"

using namespace std::chrono_literals;

namespace {

// Waits up to 5 s for a condition set by another thread.
template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

using test_data::key_of;

// The two sides of one encrypted connection over loopback TCP: the half the sender owns and the
// peer that reads its frames. A spare handle on the sending end keeps the connection open, so the
// peer reading end of stream shows that it was shut down, not merely closed. (TCP rather than the
// memory pipe: a shutdown there also discards bytes the peer has not read yet.)
struct Connection {
  Connection() {
    auto pair = loopback_pair::make_pair();
    if (!pair) throw std::runtime_error(pair.error().text);
    auto ours = std::make_unique<net::TcpSocket>(std::move(pair->first));
    spare = *ours->duplicate();
    half.emplace(std::move(ours), key_of(7));
    peer.emplace(std::make_unique<net::TcpSocket>(std::move(pair->second)), key_of(7));
  }
  // The next n messages the peer receives.
  std::vector<Message> take(std::size_t n) {
    std::vector<Message> out;
    while (out.size() < n) {
      auto message = secure::recv(*peer);
      if (!message) {
        ADD_FAILURE() << "after " << out.size() << ": " << message.error().text;
        break;
      }
      out.push_back(std::move(*message));
    }
    return out;
  }
  // What the peer receives until the connection ends.
  std::vector<Message> received() {
    std::vector<Message> out;
    while (auto message = secure::recv(*peer)) out.push_back(std::move(*message));
    return out;
  }
  std::optional<secure::SendHalf> half;
  std::optional<secure::RecvHalf> peer;
  std::unique_ptr<Stream> spare;
};

Message chat(std::string text) { return Message{Message::Chat{"host", std::move(text)}}; }
Message chunk(std::uint32_t id) { return Message{Message::FileChunk{id, {1, 2, 3}}}; }
Message video() { return Message{Message::Video{}}; }

std::string describe(const Message& message) {
  if (auto* c = std::get_if<Message::Chat>(&message.value)) return "chat " + c->text;
  if (auto* f = std::get_if<Message::FileChunk>(&message.value)) return "chunk " + std::to_string(f->id);
  if (std::holds_alternative<Message::Video>(message.value)) return "video";
  return "other";
}

std::vector<std::string> describe_all(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(describe(m));
  return out;
}

using Strings = std::vector<std::string>;

TEST(Sender, MainGoesBeforeBulkAndTheLastOutboxEndsIt) {
  Connection connection;
  auto [outbox, queues] = conn::make_queues();
  EXPECT_FALSE(conn::send_bulk(outbox, chunk(1)));
  EXPECT_FALSE(conn::send(outbox, chat("a")));
  EXPECT_FALSE(conn::send_bulk(outbox, chunk(2)));
  EXPECT_FALSE(conn::send(outbox, chat("b")));
  std::thread sender(conn::run_sender, std::move(*connection.half), std::move(queues));
  EXPECT_EQ(describe_all(connection.take(4)), (Strings{"chat a", "chat b", "chunk 1", "chunk 2"}));
  // Any copy keeps the queues open.
  auto copy = outbox;
  { auto gone = std::move(outbox); }
  EXPECT_FALSE(conn::send(copy, chat("c")));
  EXPECT_EQ(describe_all(connection.take(1)), Strings{"chat c"});
  { auto gone = std::move(copy); }
  sender.join();
  EXPECT_TRUE(connection.received().empty());
}

TEST(Sender, DroppingTheLastOutboxWritesMainAndDropsBulk) {
  Connection connection;
  auto [outbox, queues] = conn::make_queues();
  for (int i = 0; i < 3; ++i) conn::send(outbox, chat(std::to_string(i)));
  for (std::uint32_t i = 0; i < 5; ++i) conn::send_bulk(outbox, chunk(i));
  { auto gone = std::move(outbox); }
  conn::run_sender(std::move(*connection.half), std::move(queues));
  // End of stream although a handle on the sending end is still open: the sender shut it down.
  EXPECT_EQ(describe_all(connection.received()), (Strings{"chat 0", "chat 1", "chat 2"}));
}

TEST(Sender, VideoCountsAsInFlightUntilWrittenOrFailed) {
  for (bool write_fails : {false, true}) {
    Connection connection;
    if (write_fails) connection.spare->shutdown_both();
    auto [outbox, queues] = conn::make_queues();
    auto in_flight = outbox.video_in_flight;
    EXPECT_FALSE(conn::send(outbox, video()));
    EXPECT_EQ(*in_flight, 1u);
    EXPECT_FALSE(conn::send(outbox, chat("after")));
    testing::internal::CaptureStderr();
    std::thread sender(conn::run_sender, std::move(*connection.half), std::move(queues));
    if (!write_fails) {
      EXPECT_EQ(describe_all(connection.take(2)), (Strings{"video", "chat after"}));
      { auto gone = std::move(outbox); }
    }
    sender.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(*in_flight, 0u) << write_fails;
  }
}

TEST(Sender, AfterAWriteFailureEverySendReportsBroken) {
  Connection connection;
  connection.spare->shutdown_both();
  auto [outbox, queues] = conn::make_queues();
  conn::send(outbox, chat("lost"));
  testing::internal::CaptureStderr();
  conn::run_sender(std::move(*connection.half), std::move(queues));
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("sending stopped: "), std::string::npos) << log;
  EXPECT_TRUE(conn::send(outbox, chat("x")));
  EXPECT_TRUE(conn::send_bulk(outbox, chunk(1)));
  // A Video still counts, and stays counted: nobody reads the count of a dead connection.
  EXPECT_TRUE(conn::send(outbox, video()));
  EXPECT_EQ(*outbox.video_in_flight, 1u);
}

TEST(Sender, FullBulkQueueBlocksUntilTheSenderTakesOne) {
  Connection connection;
  auto [outbox, queues] = conn::make_queues();
  for (std::uint32_t i = 0; i < conn::BULK_CAPACITY; ++i) EXPECT_FALSE(conn::send_bulk(outbox, chunk(i)));
  conn::send(outbox, chat("first"));
  std::atomic<int> result{-1};
  std::thread producer([&, copy = outbox] { result = conn::send_bulk(copy, chunk(99)) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result, -1);  // blocked while 16 wait
  std::thread sender(conn::run_sender, std::move(*connection.half), std::move(queues));
  producer.join();
  EXPECT_EQ(result, 0);
  auto received = describe_all(connection.take(conn::BULK_CAPACITY + 2));
  EXPECT_EQ(received.front(), "chat first");
  EXPECT_EQ(received.back(), "chunk 99");
  { auto gone = std::move(outbox); }
  sender.join();
}

TEST(Sender, BlockedBulkSenderWakesWithBrokenWhenTheSenderEnds) {
  Connection connection;
  connection.spare->shutdown_both();  // the first write fails
  auto [outbox, queues] = conn::make_queues();
  for (std::uint32_t i = 0; i < conn::BULK_CAPACITY; ++i) conn::send_bulk(outbox, chunk(i));
  conn::send(outbox, chat("fails"));  // main goes first, so no chunk is taken before the failure
  std::atomic<int> result{-1};
  std::thread producer([&, copy = outbox] { result = conn::send_bulk(copy, chunk(99)) ? 1 : 0; });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(result, -1);
  testing::internal::CaptureStderr();
  conn::run_sender(std::move(*connection.half), std::move(queues));
  producer.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
}

TEST(Sender, StartedThreadSendsAndShutsDownAtTheEnd) {
  Connection connection;
  auto outbox = conn::start_sender(std::move(*connection.half));
  EXPECT_FALSE(conn::send(outbox, chat("hello")));
  EXPECT_FALSE(conn::send_bulk(outbox, chunk(3)));
  { auto gone = std::move(outbox); }
  // Reading to the end of the stream proves the thread shut the connection down. The chat is always
  // written; the chunk only if the thread took it before the Outbox went, and then possibly first,
  // since a thread already waiting on bulk takes what arrives there.
  auto received = describe_all(connection.received());
  EXPECT_THAT(received, testing::Contains("chat hello"));
  EXPECT_LE(received.size(), 2u);
}

// Video has its in-flight bound; everything else only the budget: past it the connection is cut
// rather than the host holding whatever it is sent.
TEST(Sender, APeerThatStopsReadingIsCutOffOnceMainHoldsItsBudget) {
  Connection connection;  // the peer reads nothing until the end
  auto outbox = conn::start_sender(std::move(*connection.half));
  const Message big = chat(std::string(std::size_t{4} << 20, 'x'));
  int accepted = 0;
  while (!conn::send(outbox, big)) ASSERT_LT(++accepted, 40) << "160 MiB queued and no end";
  EXPECT_TRUE(conn::send(outbox, chat("after")));  // dropped: the queue stays broken
  // The connection was shut down: the peer gets what was written, then the end, never "after".
  testing::internal::CaptureStderr();
  const auto received = describe_all(connection.received());
  testing::internal::GetCapturedStderr();
  EXPECT_THAT(received, testing::Not(testing::Contains("chat after")));
  EXPECT_LT(received.size(), static_cast<std::size_t>(accepted));
}

// A stream that records shutdowns and the closing of its duplicates.
class RecordingStream : public Stream {
 public:
  struct Record {
    std::atomic<int> shutdowns{0};
    std::atomic<int> duplicates_closed{0};
    bool refuse_duplicate = false;
  };
  RecordingStream(std::shared_ptr<Record> record, bool is_duplicate)
      : record_(std::move(record)), is_duplicate_(is_duplicate) {}
  ~RecordingStream() override {
    if (is_duplicate_) ++record_->duplicates_closed;
  }
  Result<std::size_t> read_some(std::span<std::uint8_t>) override { return 0; }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override { return bytes.size(); }
  Result<std::unique_ptr<Stream>> duplicate() override {
    if (record_->refuse_duplicate) return io_error(ErrorKind::Other, "no handle left");
    return std::make_unique<RecordingStream>(record_, true);
  }
  void shutdown_both() override { ++record_->shutdowns; }

 private:
  std::shared_ptr<Record> record_;
  bool is_duplicate_;
};

TEST(Watchdog, EndsQuietlyWhenDisarmedOrDropped) {
  for (bool disarm : {true, false}) {
    auto record = std::make_shared<RecordingStream::Record>();
    RecordingStream socket(record, false);
    testing::internal::CaptureStderr();
    auto watchdog = conn::start_watchdog(socket, 200ms, "viewer handshake");
    if (disarm) {
      conn::disarm_watchdog(std::move(watchdog));
    } else {
      conn::drop_watchdog(std::move(watchdog));
    }
    EXPECT_TRUE(eventually([&] { return record->duplicates_closed == 1; }));
    std::this_thread::sleep_for(300ms);  // past the time-out: nothing more happens
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(record->shutdowns, 0) << disarm;
    EXPECT_EQ(log.find("no answer"), std::string::npos) << log;
  }
}

TEST(Watchdog, ScopeExitWithoutDisarmingEndsItToo) {
  auto record = std::make_shared<RecordingStream::Record>();
  RecordingStream socket(record, false);
  { auto watchdog = conn::start_watchdog(socket, 10s, "viewer handshake"); }
  EXPECT_TRUE(eventually([&] { return record->duplicates_closed == 1; }));
  EXPECT_EQ(record->shutdowns, 0);
}

TEST(Watchdog, ExpiryLogsAndShutsTheConnectionDown) {
  auto record = std::make_shared<RecordingStream::Record>();
  RecordingStream socket(record, false);
  testing::internal::CaptureStderr();
  auto watchdog = conn::start_watchdog(socket, 1000ms, "viewer handshake");
  EXPECT_TRUE(eventually([&] { return record->duplicates_closed == 1; }));
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(record->shutdowns, 1);
  EXPECT_NE(log.find("viewer handshake: no answer within 1s \xE2\x80\x94 closing the connection"),
            std::string::npos)
      << log;
  conn::disarm_watchdog(std::move(watchdog));  // too late: harmless
}

TEST(Watchdog, WithoutADuplicateItOnlyLogs) {
  auto record = std::make_shared<RecordingStream::Record>();
  record->refuse_duplicate = true;
  RecordingStream socket(record, false);
  testenv::LogCapture log;
  auto watchdog = conn::start_watchdog(socket, 50ms, "rendezvous");
  EXPECT_TRUE(log.wait_for(
      [](const std::vector<std::string>& messages) {
        return std::ranges::any_of(messages, [](const std::string& message) {
          return message.starts_with("rendezvous: no answer within 0s");
        });
      },
      10s))
      << testing::PrintToString(log.messages());
  EXPECT_EQ(record->shutdowns, 0);
}

TEST(DescribeError, OneSentencePerKind) {
  const char* interrupted =
      "The connection was interrupted (by the network, the server, or the other computer).";
  const char* timed_out =
      "The connection timed out: nothing arrived from the other side for too long. The network between the "
      "computers and the server may have dropped.";
  struct Row {
    ErrorKind kind;
    const char* text;
    const char* expected;
  } rows[] = {
      {ErrorKind::PermissionDenied, "decryption failed",
       "The secure connection failed (data couldn't be decrypted)."},
      {ErrorKind::ConnectionReset, "x", interrupted},
      {ErrorKind::ConnectionAborted, "x", interrupted},
      {ErrorKind::NotConnected, "x", interrupted},
      {ErrorKind::BrokenPipe, "x", interrupted},
      {ErrorKind::WouldBlock, "x", timed_out},
      {ErrorKind::TimedOut, "x", timed_out},
      {ErrorKind::UnexpectedEof, "x", "The connection was closed by the remote computer or the server."},
      {ErrorKind::Other, "hkdf", "The connection was lost (hkdf)."},
      {ErrorKind::InvalidData, "bad frame", "The connection was lost (bad frame)."},
  };
  for (const auto& row : rows)
    EXPECT_EQ(conn::describe_error({row.kind, row.text}), row.expected) << row.text;
}

TEST(Keepalive, SetOnAnOpenSocketAndFailsOnAClosedOne) {
  auto pair = loopback_pair::make_pair();
  ASSERT_TRUE(pair) << pair.error().text;
  auto done = conn::set_keepalive(pair->first, conn::KEEPALIVE_IDLE, conn::KEEPALIVE_INTERVAL);
  EXPECT_TRUE(done) << done.error().text;
  EXPECT_TRUE(conn::set_keepalive(pair->second, std::nullopt, std::nullopt));

  net::TcpSocket closed;
  EXPECT_FALSE(conn::set_keepalive(closed, conn::KEEPALIVE_IDLE, conn::KEEPALIVE_INTERVAL));
  testing::internal::CaptureStderr();
  conn::enable_keepalive(closed);
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("couldn't enable TCP keepalive: "), std::string::npos) << log;
}

TEST(Keepalive, DurationsInSaturatedMilliseconds) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Row {
    std::optional<milliseconds> duration;
    std::uint32_t expected;
  } rows[] = {
      {std::nullopt, 0},
      {seconds(15), 15'000},
      {seconds(5), 5'000},
      {std::chrono::duration_cast<milliseconds>(std::chrono::nanoseconds(2'999'999)), 2},
      {milliseconds(4'294'967'295), 4'294'967'295u},
      {milliseconds(4'294'967'296), 4'294'967'295u},
      {seconds(std::int64_t{1} << 40), 4'294'967'295u},
  };
  for (const auto& row : rows) EXPECT_EQ(conn::keepalive_millis(row.duration), row.expected);
}

}  // namespace
