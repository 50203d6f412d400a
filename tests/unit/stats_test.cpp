/*
 * Checks that the periodic stats reports stay silent until their period is over, and then write
 * one DEBUG line that sums the counters and start a new period. Group holds a Metrics whose period
 * starts at a fixed instant. report_at runs one report at an offset from that instant and keeps
 * only the message part of each DEBUG line that goes to stderr. Each test adds counters with
 * metrics::add, reports at chosen offsets, and then checks the lines, the entries left over and
 * the start of the next period.
 */
#include "video/periodic_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/input_stats.h"

using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A group whose period began at a fixed instant, so each test sets the clock itself.
struct Group {
  // The period start is overwritten with t0, so the elapsed time a report sees is exactly the
  // offset given to report_at and does not depend on the real clock.
  explicit Group(std::string_view label) : m(metrics::make(label, video::STATS_PERIOD_SECS)) { m.since = t0; }
  // The DEBUG lines (message part only) that a report at t0 + offset writes.
  template <class Report>
  std::vector<std::string> report_at(std::chrono::milliseconds offset, Report report) {
    // Capture begins before the report and GetCapturedStderr ends it, so the string holds only
    // what this one report wrote.
    CaptureStderr();
    report(m, t0 + offset);
    std::vector<std::string> messages;
    std::string err = GetCapturedStderr();
    // For each DEBUG marker, the message starts after the next "] ", which closes the bracketed
    // tag; at + 9 skips the marker's own nine characters. The message runs to the newline. If
    // there is no newline, end is npos, substr takes the rest, and the next find from npos ends
    // the loop.
    for (std::size_t at = 0; (at = err.find("] DEBUG [", at)) != std::string::npos;) {
      std::size_t start = err.find("] ", at + 9) + 2;
      std::size_t end = err.find('\n', start);
      messages.push_back(err.substr(start, end - start));
      at = end;
    }
    return messages;
  }
  const video::StatsClock::time_point t0 = video::StatsClock::time_point(1000s);
  Metrics m;
};

// Binds the viewer number so that video::stats_report fits the (Metrics&, time_point) shape that
// report_at calls.
auto video_report(std::uint32_t viewer) {
  return [viewer](Metrics& m, video::StatsClock::time_point now) { video::stats_report(m, viewer, now); };
}

// At 9999 ms, one millisecond short of the 10 s period these tests expect, nothing is written and
// both the counter and the start are left alone. At exactly 10 s, one line is written, the entries
// are cleared and the period restarts at the report time.
TEST(StatsLines, NothingBeforeThePeriodIsOverThenOneLineAndANewPeriod) {
  Group g("video");
  metrics::add(g.m, "frames", 1);
  EXPECT_TRUE(g.report_at(9999ms, video_report(1)).empty());
  EXPECT_EQ(metrics::get(g.m, "frames"), 1.0);
  EXPECT_EQ(g.m.since, g.t0);

  EXPECT_EQ(g.report_at(10s, video_report(1)).size(), 1u);
  EXPECT_TRUE(g.m.entries.empty());
  EXPECT_EQ(g.m.since, g.t0 + 10s);
}

// The line written at 31 s shows the whole 31 s since t0, not a 10 s slice. The next period starts
// at 31 s, so the empty pass at 45 s is already 14 s past it and restarts the period without
// writing anything.
TEST(StatsLines, AnIdleThreadWritesNothingAndItsNextLineCoversTheQuietTime) {
  Group g("capture");
  auto capture = [](Metrics& m, video::StatsClock::time_point now) { video::capture_stats_report(m, now); };
  metrics::add(g.m, "captured", 10);
  EXPECT_TRUE(g.report_at(1s, capture).empty());
  // Nothing is counted or reported for half a minute; then one more pass.
  metrics::add(g.m, "captured", 2);
  auto lines = g.report_at(31s, capture);
  ASSERT_EQ(lines.size(), 1u);
  // captured=12 is the sum of 10 and 2 added on either side of the quiet time.
  EXPECT_THAT(lines[0], testing::StartsWith("capture stats (31s): captured=12 | "));

  // A period without counters writes nothing but still begins anew.
  EXPECT_TRUE(g.report_at(45s, capture).empty());
  EXPECT_EQ(g.m.since, g.t0 + 45s);
}

// Worked numbers for the video row: 300 frames / 10 s = 30.0 fps, 31.2 / 300 rounds to 0.1 ms, 972
// / 300 rounds to 3.2 ms, and 1,250,000 bytes × 8 / 10 s = 1000 kbit/s. For the capture row: 180 /
// 10 = 18.0, 412.5 / 180 rounds to 2.3 ms, and 45 / 180 = 25%. At 12.4 s the header shows whole
// seconds (12s). Counters appear in the order they were added.
TEST(StatsLines, LayoutsOfTheThreeGroups) {
  struct Row {
    const char* label;
    std::vector<std::pair<const char*, double>> counts;
    std::chrono::milliseconds at;
    void (*report)(Metrics&, video::StatsClock::time_point);
    const char* line;
  } rows[] = {
      {"video",
       {{"convert_ms", 31.2}, {"encode_ms", 972}, {"frames", 300}, {"keyframes", 1}, {"bytes", 1'250'000}},
       10s,
       [](Metrics& m, video::StatsClock::time_point now) { video::stats_report(m, 4, now); },
       "video stats (10s): convert_ms=31.2 encode_ms=972 frames=300 keyframes=1 bytes=1250000 | viewer #4: "
       "30.0 fps sent, color convert 0.1 ms, encode 3.2 ms per frame, 1000 kbit/s"},
      // No frames: rates of 0 and per-frame times divided by 1.
      {"video",
       {{"skipped_busy", 7}, {"encode_ms", 2.5}},
       20s,
       [](Metrics& m, video::StatsClock::time_point now) { video::stats_report(m, 2, now); },
       "video stats (20s): skipped_busy=7 encode_ms=2.5 | viewer #2: 0.0 fps sent, color convert 0.0 ms, "
       "encode 2.5 ms per frame, 0 kbit/s"},
      {"capture",
       {{"captured", 180}, {"capture_ms", 412.5}, {"unchanged", 45}},
       10s,
       [](Metrics& m, video::StatsClock::time_point now) { video::capture_stats_report(m, now); },
       "capture stats (10s): captured=180 capture_ms=412.5 unchanged=45 | 18.0 captures/s, capture 2.3 ms "
       "each, 25% unchanged"},
      {"capture",
       {{"failures", 3}},
       12'400ms,
       [](Metrics& m, video::StatsClock::time_point now) { video::capture_stats_report(m, now); },
       "capture stats (12s): failures=3 | 0.0 captures/s, capture 0.0 ms each, 0% unchanged"},
      {"input",
       {{"events", 5}, {"failures", 1}},
       11s,
       [](Metrics& m, video::StatsClock::time_point now) { session::input_stats_report(m, 3, now); },
       "input stats (11s): events=5 failures=1 | viewer #3"},
  };
  // Each row gets a fresh Group, so no counters or period start carry over from the row before.
  for (const Row& row : rows) {
    Group g(row.label);
    for (const auto& [name, value] : row.counts) metrics::add(g.m, name, value);
    auto lines = g.report_at(row.at, row.report);
    // The expected line is streamed with the failure so the failing row can be identified; ASSERT
    // stops before indexing an empty vector.
    ASSERT_EQ(lines.size(), 1u) << row.line;
    EXPECT_EQ(lines[0], row.line);
  }
}

// Needs no clock, so the Metrics is made directly. A second add to "frames" goes into the existing
// entry (300 + 0.5) instead of creating a new one, and the entries keep their insertion order.
TEST(StatsLines, FormatStatsWritesWholeSumsWithoutDecimals) {
  Metrics m = metrics::make("video", video::STATS_PERIOD_SECS);
  metrics::add(m, "frames", 300);
  metrics::add(m, "capture_ms", 412.5);
  metrics::add(m, "frames", 0.5);
  EXPECT_EQ(video::format_stats(m), (std::vector<std::string>{"frames=300.5", "capture_ms=412.5"}));
}

}  // namespace
