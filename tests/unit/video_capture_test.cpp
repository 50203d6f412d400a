/*
 * Tests the screen capture loop, its monitor helpers and its thread against a fake screen.
 * CaptureRun drives capture_loop on the test thread with a CaptureSystem whose clock and sleep are
 * made up. Each sleep advances now, records the wait and calls the test's after_pass, and the loop
 * ends once that sets subscribers to 0. Tests copy the shared slot after each pass to check
 * publishing, pausing, failure notices, scaling and monitor switches. The CaptureThread tests
 * start the real thread through subscribe and poll the slot until a condition holds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "fake_screen.h"
#include "log_capture.h"
#include "platform/threads.h"
#include "testenv.h"
#include "video/capture.h"

namespace {

using namespace std::chrono_literals;
using fake_screen::FakeScreen;
using fake_screen::monitor_of;
using testing::ElementsAre;
using testing::HasSubstr;
using video::CaptureShared;
using video::Monitor;
using video::Rect;
using Clock = std::chrono::steady_clock;

// The second monitor sits at a negative y and is the one flagged true, which primary_monitor
// reports as index 1.
const std::vector<Monitor> TWO_SCREENS = {
    {0, 0, 640, 480, R"(\\.\DISPLAY1)", false},
    {640, -100, 800, 600, R"(\\.\DISPLAY2)", true},
};

// The capture loop on the test's own thread, on a made-up clock that only its sleeps move: every
// pass takes no time, so the pacing is exact and a minute of failures runs in a moment.
class CaptureRun {
 public:
  // The screen is kept so that tests can change its monitors or failures between passes.
  explicit CaptureRun(std::vector<Monitor> monitors)
      : screen(std::make_shared<FakeScreen>(std::move(monitors))), shared(std::make_shared<CaptureShared>(screen)) {}

  std::shared_ptr<FakeScreen> screen;
  std::shared_ptr<CaptureShared> shared;
  // Passed to the loop: true makes it call the follow callback each pass and never pause.
  bool worker = false;
  // Returned by the secure-desktop callback, and may be flipped from after_pass.
  bool secure = false;
  // Counts the follow callback's calls.
  int follows = 0;
  const Clock::time_point start = Clock::now();
  // Moves only in the sleep callback, so every pass takes zero time.
  Clock::time_point now = start;
  // Each wait the loop asked for, in pass order.
  std::vector<Clock::duration> sleeps;

  // Runs passes until `after_pass`, called after each pass's sleep, says to stop.
  void run(const std::function<bool()>& after_pass) {
    // One subscriber keeps the loop going, and clearing it from the sleep callback ends the loop
    // after that pass.
    shared->slot.lock()->subscribers = 1;
    video::CaptureSystem system{
        worker,
        [this] { ++follows; },
        [this] { return secure; },
        [this] { return now; },
        [&](std::chrono::nanoseconds wait) {
          now += wait;
          sleeps.push_back(wait);
          if (after_pass()) shared->slot.lock()->subscribers = 0;
        },
    };
    video::capture_loop(*shared, system);
  }
  // Runs exactly this many passes.
  void passes(std::size_t count) {
    std::size_t done = 0;
    // Stops after the count-th pass's sleep.
    run([&] { return ++done == count; });
  }
  video::CaptureSlot slot() {
    // Copies the slot under its lock so the test reads a consistent snapshot.
    auto held = shared->slot.lock();
    return *held;
  }
};

// Wide pictures are scaled down to a 1920 width with the ratio kept (3840x1600 to 1920x800), and
// odd sizes drop a column and row to become even.
TEST(CaptureLoop, WidePicturesAreScaledAndOddOnesCropped) {
  struct Row {
    std::uint32_t width, height, published_width, published_height;
  } rows[] = {
      {2560, 1440, 1920, 1080},
      {3840, 1600, 1920, 800},
      {1366, 768, 1366, 768},
      {1365, 767, 1364, 766},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
    CaptureRun run({monitor_of(row.width, row.height)});
    run.passes(1);
    auto slot = run.slot();
    ASSERT_TRUE(slot.frame);
    EXPECT_EQ(slot.frame->width, row.published_width);
    EXPECT_EQ(slot.frame->height, row.published_height);
    // Four bytes per published pixel.
    EXPECT_EQ(slot.frame->rgba.size(), std::size_t{row.published_width} * row.published_height * 4);
    EXPECT_EQ(slot.seq, 1u);
  }
}

TEST(CaptureLoop, AStaticScreenIsPublishedOncePerSecondAtThirtyCapturesASecond) {
  CaptureRun run({monitor_of(64, 48)});
  // Holds the pass numbers, counted from 1.
  std::vector<std::uint64_t> published_at;  // the pass after which seq grew
  std::uint64_t pass = 0, seen = 0;
  testenv::LogCapture log;
  run.run([&] {
    ++pass;
    if (auto seq = run.slot().seq; seq != seen) {
      seen = seq;
      published_at.push_back(pass);
    }
    // Stops after the first sleep that reaches 10.1 s of made-up time.
    return run.now - run.start >= 10s + 100ms;
  });
  // 30 passes of 33,333,333 ns stay under a second; the 32nd pass publishes again.
  ASSERT_GE(published_at.size(), 3u);
  EXPECT_THAT(std::vector(published_at.begin(), published_at.begin() + 3), ElementsAre(1, 32, 63));
  // seq grows only when a picture is published, never on an unchanged pass.
  EXPECT_EQ(run.slot().seq, published_at.size());
  for (auto wait : run.sleeps) EXPECT_EQ(wait, video::CAPTURE_INTERVAL);
  std::string stats;
  // Keeps the last DEBUG line, the stats report.
  for (const auto& line : log.lines())
    if (line.level == "DEBUG") stats = line.message;
  // The first pass at 10 s or later (the 302nd) reports; 10 of its pictures were published.
  EXPECT_EQ(stats,
            "capture stats (10s): capture_ms=0 captured=302 unchanged=292 | "
            "30.1 captures/s, capture 0.0 ms each, 97% unchanged");
}

// The slot is read after each pass's sleep, so after[i] is pass i+1. Setting secure after pass 1
// makes passes 2 to 4 see it.
TEST(CaptureLoop, TheSecureDesktopPausesAStandaloneHostAndTheNextPictureIsPublished) {
  CaptureRun run({monitor_of(64, 48)});
  std::vector<video::CaptureSlot> after;
  run.run([&] {
    after.push_back(run.slot());
    run.secure = after.size() >= 1 && after.size() < 4;  // passes 2 to 4 see the secure desktop
    return after.size() == 5;
  });
  ASSERT_EQ(after.size(), 5u);
  EXPECT_FALSE(after[0].paused);
  for (int i : {1, 2, 3}) {
    EXPECT_TRUE(after[i].paused) << i;
    EXPECT_EQ(after[i].seq, static_cast<std::uint64_t>(i + 1)) << "every paused pass counts";
    // sleeps[1] to sleeps[3] are the waits of passes 2 to 4.
    EXPECT_EQ(run.sleeps[i], video::PAUSED_WAIT);
  }
  // Only passes 1 and 5 capture.
  EXPECT_EQ(run.screen->captures(), 2u) << "nothing is captured while paused";
  EXPECT_FALSE(after[4].paused);
  EXPECT_EQ(after[4].seq, 5u) << "the same picture is published again at once after a pause";
  // A standalone host does not follow the input desktop.
  EXPECT_EQ(run.follows, 0);
}

// With worker set, even a secure desktop is followed and captured on every pass.
TEST(CaptureLoop, TheServicesWorkerFollowsTheInputDesktopAndNeverPauses) {
  CaptureRun run({monitor_of(64, 48)});
  run.worker = true;
  run.secure = true;
  run.passes(3);
  EXPECT_EQ(run.follows, 3);
  EXPECT_FALSE(run.slot().paused);
  EXPECT_EQ(run.screen->captures(), 3u);
}

// Captures fail for passes 1 to 20, succeed on pass 21 and fail again on pass 22.
TEST(CaptureLoop, FailuresWarnOnceSetTheNoticeAndAPictureClearsIt) {
  CaptureRun run({monitor_of(64, 48)});
  run.screen->fail_captures("boom");
  testenv::LogCapture log;
  std::vector<video::CaptureSlot> after;
  run.run([&] {
    after.push_back(run.slot());
    if (after.size() == 20) run.screen->fail_captures(std::nullopt);
    if (after.size() == 21) run.screen->fail_captures("bang");
    return after.size() == 22;
  });
  std::vector<std::string> warnings;
  for (const auto& line : log.lines())
    if (line.level == "WARN ") warnings.push_back(line.message);
  EXPECT_THAT(warnings, ElementsAre("screen capture failed: boom — retrying", "screen capture failed: bang — retrying"));
  EXPECT_EQ(after[19].notice, "screen capture failed: boom");
  // Every failed pass bumps seq, here 20 after 20 passes.
  EXPECT_EQ(after[19].seq, 20u);
  EXPECT_FALSE(after[19].frame);
  EXPECT_EQ(run.sleeps[0], video::FAILED_WAIT);
  EXPECT_EQ(after[20].notice, std::nullopt);
  EXPECT_TRUE(after[20].frame);
  EXPECT_EQ(after[21].notice, "screen capture failed: bang");
  EXPECT_TRUE(after[21].frame) << "the last picture stays in the slot";
}

// With no monitors at all, every pass fails.
TEST(CaptureLoop, FailingForMoreThanTwoMinutesSetsTheLongFailureUntilANewThreadStarts) {
  CaptureRun run({});
  std::vector<video::CaptureSlot> after;
  run.run([&] {
    after.push_back(run.slot());
    if (after.size() == 245) {
      // A monitor missing at the start is looked for again only when the shared one changes.
      run.screen->set_monitors({monitor_of(64, 48)});
      // Changing the shared index is what makes the loop look for a monitor again.
      run.shared->monitor.store(1);
    }
    return after.size() == 246;
  });
  EXPECT_EQ(after[0].notice, "no monitor found");
  // Pass k fails k × 500 ms after the first: exactly 120 s is not more than 120 s.
  EXPECT_EQ(after[240].long_failure, std::nullopt);
  // after[241] is 120.5 s after the first failure, which is more than 120 s.
  EXPECT_EQ(after[241].long_failure, "no monitor found");
  EXPECT_EQ(after[245].notice, std::nullopt);
  EXPECT_TRUE(after[245].frame);
  EXPECT_EQ(after[245].long_failure, "no monitor found") << "only a new capture thread clears it";

  // A new subscriber starts a thread (here one that does nothing), which clears it.
  auto idle = [](std::string, std::function<void()>) -> Result<std::thread> { return std::thread([] {}); };
  {
    // The subscription ends at the brace.
    auto subscription = video::subscribe(run.shared, idle);
    EXPECT_EQ(run.slot().long_failure, std::nullopt);
  }
}

// Monitor 0 is captured on pass 1. Switching to index 1 logs it 1-based as monitor 2 and captures
// it on pass 2.
TEST(CaptureLoop, ASwitchOfTheSharedMonitorIsLoggedAndCaptured) {
  CaptureRun run(TWO_SCREENS);
  testenv::LogCapture log;
  std::vector<std::uint32_t> widths;
  run.run([&] {
    widths.push_back(run.slot().frame->width);
    if (widths.size() == 1) run.shared->monitor.store(1);
    return widths.size() == 2;
  });
  EXPECT_THAT(widths, ElementsAre(640, 800));
  EXPECT_THAT(log.messages(), ElementsAre("screen capture started", "capturing monitor 2: 800x600 at (640,-100)",
                                          "screen capture stopped (no viewers)"));
}

// The helpers go through the screen given to CaptureShared.
TEST(MonitorHelpers, ListThroughTheSlotsScreen) {
  auto screen = std::make_shared<FakeScreen>(TWO_SCREENS);
  CaptureShared shared(screen);
  EXPECT_EQ(video::primary_monitor(shared), 1u);
  auto infos = video::monitor_infos(shared);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[1].name, R"(\\.\DISPLAY2)");
  EXPECT_EQ(video::capture_rect(shared), (Rect{0, 0, 640, 480}));

  {
    testenv::LogCapture log;
    // Index 7 is clamped to the last monitor, 1. The second call changes nothing, so it logs
    // nothing.
    video::select_monitor(shared, 7);
    video::select_monitor(shared, 7);
    EXPECT_THAT(log.messages(), ElementsAre("sharing monitor 2")) << "clamped, and logged once";
  }
  EXPECT_EQ(shared.monitor.load(), 1u);
  EXPECT_EQ(video::capture_rect(shared), (Rect{640, -100, 800, 600}));

  // With the listing failing, every helper falls back: primary 0, no infos, a shared index of 0
  // and no rectangle.
  screen->fail_listing("no display");
  EXPECT_EQ(video::primary_monitor(shared), 0u);
  EXPECT_TRUE(video::monitor_infos(shared).empty());
  video::select_monitor(shared, 1);
  EXPECT_EQ(shared.monitor.load(), 0u) << "a failed listing shares monitor 0";
  EXPECT_EQ(video::capture_rect(shared), std::nullopt);
}

// --- The real thread ---

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
  // Polls done until it holds or the limit, 3 s by default, runs out.
  return testenv::eventually(done, limit);
}

TEST(CaptureThread, StartsWithTheFirstSubscriberAndEndsWithinAPassOfTheLast) {
  // A moving picture makes each pass publish, so seq keeps growing.
  auto screen = std::make_shared<FakeScreen>(std::vector{monitor_of(64, 48)}, fake_screen::moving());
  auto shared = std::make_shared<CaptureShared>(screen);
  testenv::LogCapture log;
  {
    auto first = video::subscribe(shared);
    auto second = video::subscribe(shared);
    // running is set by subscribe itself, before the thread's first pass.
    EXPECT_TRUE(shared->slot.lock()->running);
    ASSERT_TRUE(wait_until([&] { return shared->slot.lock()->seq >= 3; }));
    EXPECT_EQ(shared->slot.lock()->subscribers, 2u);
  }
  EXPECT_EQ(shared->slot.lock()->subscribers, 0u);
  // Once the last subscription goes, the thread must notice within 500 ms.
  ASSERT_TRUE(wait_until([&] { return !shared->slot.lock()->running; }, 500ms));
  std::vector<std::string> lifecycle;
  for (const auto& line : log.lines()) {
    if (line.level == "INFO ") {
      lifecycle.push_back(line.message);
      // Start and stop lines come from the thread named capture.
      EXPECT_EQ(line.thread, "capture");
    }
  }
  EXPECT_THAT(lifecycle, ElementsAre("screen capture started", "screen capture stopped (no viewers)"));
  EXPECT_TRUE(shared->slot.lock()->frame) << "the last picture stays after the thread";
}

// The first spawn fails, and the next attempt is made when an encoder calls keep_capturing.
TEST(CaptureThread, AThreadThatCannotStartIsToldAndTriedAgain) {
  auto screen = std::make_shared<FakeScreen>(std::vector{monitor_of(64, 48)});
  auto shared = std::make_shared<CaptureShared>(screen);
  int attempts = 0;
  video::SpawnThread flaky = [&](std::string name, std::function<void()> body) -> Result<std::thread> {
    if (++attempts == 1) return io_error(ErrorKind::Other, "out of threads");
    return threads::spawn(std::move(name), std::move(body));
  };
  {
    auto subscription = video::subscribe(shared, flaky);
    {
      auto slot = shared->slot.lock();
      EXPECT_FALSE(slot->running);
      // A failed start is published as a notice, bumping seq to 1.
      EXPECT_EQ(slot->notice, "the capture thread could not be started: out of threads");
      EXPECT_EQ(slot->seq, 1u);
      EXPECT_EQ(slot->subscribers, 1u);
      // Called with the slot lock held, it retries the spawn and marks the thread running.
      subscription.keep_capturing(*slot);  // an encoder's next pass
      EXPECT_TRUE(slot->running);
    }
    ASSERT_TRUE(wait_until([&] { return shared->slot.lock()->frame != nullptr; }));
    // The first picture clears the start failure's notice.
    EXPECT_EQ(shared->slot.lock()->notice, std::nullopt);
  }
  // Exactly two attempts: the one that failed and the one that started the thread.
  EXPECT_EQ(attempts, 2);
  ASSERT_TRUE(wait_until([&] { return !shared->slot.lock()->running; }, 500ms));
}

}  // namespace
