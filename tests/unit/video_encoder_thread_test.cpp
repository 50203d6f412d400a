/*
 * Runs one viewer's encoder thread against a host state built on a fake screen. The fixture writes
 * frames into the shared capture slot under its lock, bumps seq, notifies changed, and reads what
 * the thread sends from the viewer's main queue. next() acts as the sender: it decrements
 * video_in_flight for each video message it takes, and that decrement is what lets more video
 * through. Tests run encode_loop alone when they need its metrics and result, or encoder_thread
 * when they need the session teardown. Each test stops by setting stop, notifying and joining, and
 * the destructor sets stop and joins for tests that fail early.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "conn/conn.h"
#include "fake_screen.h"
#include "h264_decode.h"
#include "log_capture.h"
#include "logging/flood.h"
#include "state/state.h"
#include "sync/guarded.h"
#include "testenv.h"
#include "video/encoder_thread.h"
#include "video/periodic_stats.h"

namespace {

using namespace std::chrono_literals;
using fake_screen::FakeScreen;
using fake_screen::monitor_of;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// This number appears in every log line as "viewer #7".
constexpr std::uint32_t VIEWER = 7;

// A session socket that only records its shutdown.
class ShutdownProbe : public Stream {
 public:
  // The flag is shared with every duplicate, so a shutdown through any copy is seen by the test.
  explicit ShutdownProbe(std::shared_ptr<std::atomic<bool>> shut) : shut_(std::move(shut)) {}
  // Reads return zero bytes and writes report every byte as written, so the stream never holds up
  // the thread under test.
  Result<std::size_t> read_some(std::span<std::uint8_t>) override { return std::size_t{0}; }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override { return bytes.size(); }
  Result<std::unique_ptr<Stream>> duplicate() override { return std::make_unique<ShutdownProbe>(shut_); }
  void shutdown_both() override { shut_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> shut_;
};

// The left half has red = shade and the right half red = 255 - shade, with green 90 and blue 30 or
// 200. For example, shade 10 gives (10,90,30) on the left and (245,90,200) on the right, the
// colours the first test samples at x=40 and x=280.
std::shared_ptr<const video::CapturedFrame> picture(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  auto frame = std::make_shared<video::CapturedFrame>();
  frame->width = width;
  frame->height = height;
  frame->rgba.resize(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < frame->rgba.size(); i += 4) {
    const std::size_t x = (i / 4) % width;
    frame->rgba[i] = static_cast<std::uint8_t>(x < width / 2 ? shade : 255 - shade);
    frame->rgba[i + 1] = 90;
    frame->rgba[i + 2] = static_cast<std::uint8_t>(x < width / 2 ? 30 : 200);
    frame->rgba[i + 3] = 255;
  }
  return frame;
}

// One viewer's encoder thread. Unless a test lets the real capture thread run, the slot is driven by
// hand: it is marked running, so subscribing starts no capture thread and the test publishes.
class EncoderThreadTest : public testing::Test {
 protected:
  testenv::TempFolder data;
  // The data directory variable points at a temporary folder for the test's lifetime; data is
  // declared first so the folder exists when utf8() is called.
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>(std::vector{monitor_of(320, 240)});
  std::shared_ptr<session::HostState> state =
      session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, screen});
  std::shared_ptr<video::CaptureShared> shared = state->capture;
  std::pair<Outbox, OutboxQueues> queues = conn::make_queues();
  // These atomics are shared with the job, so the test can set or read them while the thread runs.
  std::shared_ptr<std::atomic<bool>> keyframe_request = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> shut = std::make_shared<std::atomic<bool>>(false);
  // The counters frames, keyframes, bytes and skipped_busy are read back from here once the loop
  // has been joined.
  Metrics metrics = metrics::make("video", video::STATS_PERIOD_SECS);
  std::optional<video::EncodeEnd> end;
  std::thread thread;

  // Joins any thread a failed assertion left running; destroying a joinable std::thread would
  // terminate the process.
  ~EncoderThreadTest() override {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }

  video::EncoderJob job() {
    return video::EncoderJob{shared, queues.first, keyframe_request, state->input_blocked, stop, VIEWER,
                             std::make_unique<ShutdownProbe>(shut), state};
  }
  // With running already true, subscribing starts no capture thread, and only publish() and
  // change() feed the slot.
  void drive_by_hand() { shared->slot.lock()->running = true; }
  // The loop alone, counting into `metrics`; `end` holds its result once joined.
  void start_loop() {
    // The job holds a unique_ptr, so it is moved into the mutable lambda. end is written on the
    // thread and read only after join.
    thread = std::thread([this, j = job()]() mutable { end = video::encode_loop(j, metrics); });
  }
  // The whole thread, end handling included.
  void start_thread() { thread = std::thread([j = job()]() mutable { video::encoder_thread(std::move(j)); }); }
  void join() {
    stop->store(true);
    // Wakes the loop at once so it sees stop without first waiting out its pass.
    shared->changed.notify_all();  // rather than waiting out the pass
    thread.join();
  }

  void publish(std::shared_ptr<const video::CapturedFrame> frame) {
    {
      auto slot = shared->slot.lock();
      slot->frame = std::move(frame);
      // A published frame clears any notice and pause, as a fresh capture does. The seq bump is
      // what marks the slot as changed.
      slot->notice.reset();
      slot->paused = false;
      ++slot->seq;
    }
    shared->changed.notify_all();
  }
  void change(const std::function<void(video::CaptureSlot&)>& what) {
    {
      auto slot = shared->slot.lock();
      what(*slot);
      // seq grows even when what() changes nothing, so the loop makes a pass over an otherwise
      // unchanged slot.
      ++slot->seq;
    }
    shared->changed.notify_all();
  }

  // The next message for the viewer; a video message is written at once, as the sender would.
  std::optional<Message> next(std::chrono::milliseconds limit = 3s) {
    auto message = queues.second.main.recv_for(limit);
    if (!message) return std::nullopt;
    // This decrement stands for the sender writing the message out. Without it the in-flight count
    // would stay high and pictures would be skipped.
    if (std::holds_alternative<Message::Video>(message->value)) queues.second.video_in_flight->fetch_sub(1);
    return std::move(*message);
  }
  std::optional<Message::Video> next_video() {
    // Other messages are dropped while searching. The search gives nullopt once a three-second
    // wait brings nothing.
    while (auto message = next())
      if (auto* video = std::get_if<Message::Video>(&message->value)) return std::move(*video);
    return std::nullopt;
  }
  std::optional<Message::RemoteNotice> next_notice() {
    while (auto message = next())
      if (auto* notice = std::get_if<Message::RemoteNotice>(&message->value)) return std::move(*notice);
    return std::nullopt;
  }
};

TEST_F(EncoderThreadTest, FirstPictureIsAKeyframeThenDeltasUntilTheViewerAsks) {
  drive_by_hand();
  testenv::LogCapture log;
  start_loop();
  publish(picture(320, 240, 10));
  auto first = next_video();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->keyframe);
  EXPECT_EQ(first->width, 320u);
  EXPECT_EQ(first->height, 240u);
  auto decoder = h264::Decoder::make();
  ASSERT_TRUE(decoder) << decoder.error().text;
  auto decoded = decoder->decode(first->data);
  ASSERT_TRUE(decoded && *decoded);
  // A tolerance of 8 per channel around the colours picture() drew for shade 10, one sample on
  // each half.
  EXPECT_TRUE(h264::within(h264::rgb_at(**decoded, 40, 100), {10, 90, 30}, 8));
  EXPECT_TRUE(h264::within(h264::rgb_at(**decoded, 280, 100), {245, 90, 200}, 8));

  publish(picture(320, 240, 20));
  auto second = next_video();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->keyframe);

  keyframe_request->store(true);
  publish(picture(320, 240, 30));
  auto asked = next_video();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->keyframe);
  // The loop clears the request when it acts on it, so the following picture is a delta again.
  EXPECT_FALSE(keyframe_request->load()) << "taken";
  publish(picture(320, 240, 40));
  auto after = next_video();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->keyframe);

  join();
  ASSERT_TRUE(end && end->has_value());
  // Four pictures, two of them keyframes: the first one and the requested one.
  EXPECT_EQ(metrics::get(metrics, "frames"), 4);
  EXPECT_EQ(metrics::get(metrics, "keyframes"), 2);
  EXPECT_GT(metrics::get(metrics, "bytes"), 0);
  EXPECT_THAT(log.messages(), Contains("viewer #7: video encoder started: 320x240, 4000 kbit/s, max 30 fps, "
                                       "optimized assembly ON"));
}

TEST_F(EncoderThreadTest, ALaggingViewerNeverHasMoreThanTwoVideoMessagesWaiting) {
  drive_by_hand();
  start_loop();
  // Twelve pictures 30 ms apart, with next() never called, so the in-flight count is never
  // lowered.
  for (std::uint8_t i = 0; i < 12; ++i) {
    publish(picture(320, 240, static_cast<std::uint8_t>(i * 20)));
    std::this_thread::sleep_for(30ms);  // nobody writes anything out
    EXPECT_LE(queues.second.video_in_flight->load(), 2u);
  }
  join();
  std::size_t videos = 0;
  while (auto message = queues.second.main.try_recv()) videos += std::holds_alternative<Message::Video>(message->value);
  // Only two videos reached the queue. The rest were counted as skipped_busy instead of being
  // encoded, so frames also stays at 2.
  EXPECT_EQ(videos, 2u);
  EXPECT_EQ(metrics::get(metrics, "frames"), 2);
  EXPECT_GE(metrics::get(metrics, "skipped_busy"), 1);
}

TEST_F(EncoderThreadTest, ANewPictureSizeMakesANewEncoder) {
  drive_by_hand();
  testenv::LogCapture log;
  start_loop();
  publish(picture(320, 240, 1));
  ASSERT_TRUE(next_video());
  publish(picture(640, 480, 1));
  auto bigger = next_video();
  ASSERT_TRUE(bigger);
  EXPECT_EQ(bigger->width, 640u);
  EXPECT_TRUE(bigger->keyframe) << "a new encoder starts with a keyframe";
  join();
  std::vector<std::string> started;
  for (const auto& message : log.messages())
    if (message.find("video encoder started") != std::string::npos) started.push_back(message);
  // Exactly two encoder starts, in order, one for each picture size.
  EXPECT_THAT(started, ElementsAre(HasSubstr("started: 320x240,"), HasSubstr("started: 640x480,")));
}

TEST_F(EncoderThreadTest, NoticesFollowTheSlotAndTheInputBlockedFlag) {
  drive_by_hand();
  testenv::LogCapture log;
  start_loop();
  publish(picture(320, 240, 1));
  ASSERT_TRUE(next_video());

  // The notice wraps the slot's failure text in the sentence shown to the viewer.
  change([](video::CaptureSlot& slot) { slot.notice = "screen capture failed: boom"; });
  auto failing = next_notice();
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->text, "The remote screen can't be captured right now (screen capture failed: boom). Retrying…");
  change([](video::CaptureSlot& slot) {
    slot.notice.reset();
    slot.paused = true;
  });
  auto paused = next_notice();
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->text, video::SECURE_DESKTOP_NOTICE);
  // A pass over a slot that is still paused must send nothing. The next message checked must
  // therefore be the clearing notice.
  change([](video::CaptureSlot& slot) { (void)slot; });  // a second paused pass sends nothing again

  // The publish clears paused and bumps seq. The test expects the clearing notice to arrive before
  // the keyframe.
  publish(picture(320, 240, 1));  // the same picture as before the pause
  auto cleared = next();
  ASSERT_TRUE(cleared);
  ASSERT_TRUE(std::holds_alternative<Message::RemoteNotice>(cleared->value)) << "one notice per change";
  EXPECT_EQ(std::get<Message::RemoteNotice>(cleared->value).text, std::nullopt);
  auto back = next_video();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->keyframe) << "the first picture after an interruption";

  state->input_blocked->store(true);  // no new picture needed to tell the viewer
  auto blocked = next_notice();
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->text, video::INPUT_BLOCKED_NOTICE);
  state->input_blocked->store(false);
  auto unblocked = next_notice();
  ASSERT_TRUE(unblocked);
  EXPECT_EQ(unblocked->text, std::nullopt);
  join();

  std::vector<std::string> notices;
  for (const auto& message : log.messages())
    if (message.starts_with("viewer #7: notice")) notices.push_back(message);
  // The log records each notice and each clearing once, in the order they were sent.
  EXPECT_THAT(notices, ElementsAre("viewer #7: notice: The remote screen can't be captured right now (screen "
                                   "capture failed: boom). Retrying…",
                                   "viewer #7: notice: secure desktop — sharing paused", "viewer #7: notice cleared",
                                   "viewer #7: notice: input blocked", "viewer #7: notice cleared"));
}

TEST_F(EncoderThreadTest, ALongFailureEndsTheViewersSession) {
  drive_by_hand();
  start_thread();
  publish(picture(320, 240, 1));
  ASSERT_TRUE(next_video());
  const auto before = Clock::now();
  // A long_failure, unlike a notice, ends the viewer's session.
  change([](video::CaptureSlot& slot) { slot.long_failure = "screen capture failed: boom"; });
  std::optional<Message::Disconnect> disconnect;
  while (auto message = next())
    if (auto* d = std::get_if<Message::Disconnect>(&message->value)) {
      disconnect = *d;
      break;
    }
  ASSERT_TRUE(disconnect);
  EXPECT_EQ(disconnect->reason, "The remote computer stopped sharing: screen capture failed: boom");
  // The failure text is also stored as the host's last error.
  EXPECT_EQ(*state->last_error.lock(), "screen capture failed: boom");
  EXPECT_FALSE(shut->load()) << "the message gets half a second to leave";
  thread.join();
  EXPECT_TRUE(shut->load());
  // The join and the elapsed time show that shutdown_both came only after the half-second wait.
  EXPECT_GE(Clock::now() - before, 500ms);
  // Ending the thread also removes its subscription from the capture slot.
  EXPECT_EQ(shared->slot.lock()->subscribers, 0u);
}

TEST_F(EncoderThreadTest, AClosedQueueEndsTheThreadQuietly) {
  drive_by_hand();
  // queues.first is kept while its receiving side is replaced, so the outbox the thread gets has
  // no reader.
  queues.second = conn::make_queues().second;  // the viewer's queues are gone
  start_thread();
  publish(picture(320, 240, 1));
  thread.join();
  // This end is quiet: no last error and no socket shutdown, yet the subscription is still
  // dropped.
  EXPECT_EQ(*state->last_error.lock(), std::nullopt);
  EXPECT_FALSE(shut->load());
  EXPECT_EQ(shared->slot.lock()->subscribers, 0u);
}

// --- With the real capture thread ---

TEST_F(EncoderThreadTest, PicturesFlowFromTheCaptureThreadAndItsFailuresReachTheViewer) {
  // drive_by_hand is not called, so subscribing starts the real capture thread, which paints
  // moving pictures.
  screen->set_painter(fake_screen::moving());
  testenv::LogCapture log;
  start_loop();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_video()) << i;

  screen->fail_captures("boom");
  auto failing = next_notice();
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->text, "The remote screen can't be captured right now (screen capture failed: boom). Retrying…");
  screen->fail_captures(std::nullopt);
  auto cleared = next_notice();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->text, std::nullopt);
  auto back = next_video();
  ASSERT_TRUE(back);
  // The first picture after capture recovers must be a keyframe.
  EXPECT_TRUE(back->keyframe);

  join();
  const auto deadline = Clock::now() + 1s;
  while (shared->slot.lock()->running && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(shared->slot.lock()->running) << "the last encoder's departure ends the capture thread";
  EXPECT_THAT(log.messages(), Contains("screen capture stopped (no viewers)"));
}

// A viewer in control that switches between two monitors of different sizes makes every viewer's
// encoder anew each time: the lines that say so are counted, not all written.
TEST_F(EncoderThreadTest, SwitchingMonitorsOfTwoSizesIsCountedNotWrittenEachTime) {
  // The second monitor is 640x480 and placed at x=320, so the two sizes alternate with each
  // switch.
  screen->set_monitors({monitor_of(320, 240), video::Monitor{320, 0, 640, 480, R"(\\.\DISPLAY2)", false}});
  screen->set_painter(fake_screen::moving());
  // A gate of the test's own: the counts of the last second come after the test, and must not land
  // in the next test's log.
  auto written = std::make_shared<Guarded<std::vector<std::string>>>();
  // Replacing the shared gate sends every written line, full or counted, to `written` and not to
  // the process log.
  shared->lines = std::make_shared<applog::FloodGate>(
      [written](std::string_view, std::string_view message) { written->lock()->emplace_back(message); });
  start_loop();
  const auto started = Clock::now();
  constexpr std::uint64_t SWITCHES = 40;
  // i runs from 0 to 40: 41 selections alternating 0, 1, 0, …, each one making a new encoder,
  // hence SWITCHES + 1 starts.
  for (std::uint64_t i = 0; i <= SWITCHES; ++i) {
    const auto index = static_cast<std::uint32_t>(i % 2);
    video::select_monitor(*shared, index);
    const std::uint32_t width = index == 0 ? 320 : 640;
    std::optional<Message::Video> video;
    // Videos of the previous size may still be queued, so they are skipped until one has the
    // selected monitor's width.
    do {
      video = next_video();
    } while (video && video->width != width);
    ASSERT_TRUE(video) << "switch " << i;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
  join();
  std::uint64_t full = 0;
  std::uint64_t counted = 0;
  // The count of a second comes once the second is over.
  EXPECT_TRUE(testenv::eventually(
      [&] {
        std::tie(full, counted) =
            testenv::full_and_counted(*written->lock(), "viewer #7: video encoder started: ");
        // Each start line is either written in full or folded into a count, and together they must
        // reach all 41.
        return full + counted >= SWITCHES + 1;
      },
      5s));
  EXPECT_EQ(full + counted, SWITCHES + 1) << full << " in full, " << counted << " counted";
  // At most FLOOD_BURST full lines per second begun. For example, a run of 2 whole seconds allows
  // 3 × FLOOD_BURST.
  EXPECT_LE(full, applog::FLOOD_BURST * static_cast<std::uint64_t>(seconds.count() + 1));
}

}  // namespace
