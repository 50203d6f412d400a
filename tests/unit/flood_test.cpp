// Lines that others can repeat at will: the first few of a second are written, the rest counted and
// written as one summary once the second is over.
#include "logging/flood.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sync/guarded.h"
#include "testenv.h"

namespace {

using namespace std::chrono_literals;
using Time = applog::FloodLimit::Time;

const Time T0 = Time(100s);

// Notes count lines of source from at, spaced by every; how many were written in full, and the
// summaries the notes gave.
struct Burst {
  int written = 0;
  std::vector<std::uint64_t> summaries;
  std::vector<Time> flush_at;
};
Burst burst(applog::FloodLimit& limit, std::string_view source, Time at, int count,
            std::chrono::milliseconds every = 1ms) {
  Burst result;
  for (int i = 0; i < count; ++i, at += every) {
    auto verdict = limit.note(source, at);
    result.written += verdict.write;
    if (verdict.summary) result.summaries.push_back(verdict.summary);
    if (verdict.flush_at) result.flush_at.push_back(*verdict.flush_at);
  }
  return result;
}

TEST(FloodLimit, ABurstWritesTheFirstFewThenOneSummaryOnceTheSecondIsOver) {
  applog::FloodLimit limit;
  auto first = burst(limit, "refused", T0, 10);
  EXPECT_EQ(first.written, static_cast<int>(applog::FLOOD_BURST));
  EXPECT_TRUE(first.summaries.empty());
  // The first line held asks for the summary at the second's end.
  EXPECT_EQ(first.flush_at, std::vector<Time>{T0 + applog::FLOOD_WINDOW});

  EXPECT_EQ(limit.flush("refused", T0 + 999ms), 0u);
  EXPECT_EQ(limit.flush("refused", T0 + 1s), 7u);
  // Given once, then quiet.
  EXPECT_EQ(limit.flush("refused", T0 + 1s), 0u);
  EXPECT_EQ(limit.flush("refused", T0 + 10s), 0u);

  // After a quiet second the next lines are written in full again.
  auto later = burst(limit, "refused", T0 + 5s, 2);
  EXPECT_EQ(later.written, 2);
  EXPECT_TRUE(later.summaries.empty());
  EXPECT_TRUE(later.flush_at.empty());
}

TEST(FloodLimit, AFloodThatGoesOnWritesOnlyOneSummaryASecond) {
  applog::FloodLimit limit;
  // 100 lines a second for three seconds.
  auto flood = burst(limit, "refused", T0, 300, 10ms);
  EXPECT_EQ(flood.written, static_cast<int>(applog::FLOOD_BURST));
  // The lines of the next second give the count of the one before when nobody flushed it.
  EXPECT_EQ(flood.summaries, (std::vector<std::uint64_t>{97, 100}));
  EXPECT_EQ(flood.flush_at, (std::vector<Time>{T0 + 1s, T0 + 2s, T0 + 3s}));
  EXPECT_EQ(limit.flush("refused", T0 + 3s), 100u);

  // A line in the very next second still belongs to the flood; its count follows at that second's end.
  auto straggler = burst(limit, "refused", T0 + 3s + 500ms, 1);
  EXPECT_EQ(straggler.written, 0);
  EXPECT_TRUE(straggler.summaries.empty());
  EXPECT_EQ(limit.flush("refused", T0 + 4s), 1u);
  // A whole second without lines ends the flood.
  EXPECT_EQ(burst(limit, "refused", T0 + 5s + 1ms, 1).written, 1);
}

TEST(FloodLimit, ASummaryFlushedAtTheSecondsEndIsNotGivenAgainByTheNextLine) {
  applog::FloodLimit limit;
  burst(limit, "refused", T0, 5);
  EXPECT_EQ(limit.flush("refused", T0 + 1s), 2u);
  auto next = burst(limit, "refused", T0 + 1s + 200ms, 1);
  EXPECT_TRUE(next.summaries.empty());
  EXPECT_EQ(next.written, 0);
}

TEST(FloodLimit, AStreamBelowTheLimitIsWrittenInFull) {
  applog::FloodLimit limit;
  auto steady = burst(limit, "refused", T0, 30, 400ms);
  EXPECT_EQ(steady.written, 30);
  EXPECT_TRUE(steady.summaries.empty());
  EXPECT_TRUE(steady.flush_at.empty());
}

TEST(FloodLimit, SourcesAreCountedApart) {
  applog::FloodLimit limit;
  auto refused = burst(limit, "refused", T0, 6);
  auto closed = burst(limit, "closed", T0 + 10ms, 4);
  EXPECT_EQ(refused.written, 3);
  EXPECT_EQ(closed.written, 3);
  EXPECT_EQ(limit.flush("closed", T0 + 1s + 10ms), 1u);
  EXPECT_EQ(limit.flush("refused", T0 + 1s + 10ms), 3u);
  EXPECT_EQ(limit.flush("unknown", T0 + 1s), 0u);
}

TEST(FloodGate, TheCountFollowsTheFloodWithoutAFurtherLine) {
  using Line = std::pair<std::string, std::string>;
  auto written = std::make_shared<Guarded<std::vector<Line>>>();
  auto gate =
      std::make_shared<applog::FloodGate>([written](std::string_view level, std::string_view message) {
        written->lock()->emplace_back(level, message);
      });
  for (int i = 0; i < 10; ++i) gate->log(applog::WARN, "refused");
  gate->log(applog::DEBUG, "closed");
  // A flood noted across a slow second's end may give its count in two lines.
  const std::string summary = "refused \u2026 and ";
  auto counted = [&] {
    std::uint64_t count = 0;
    // A copy: a guard made in the loop's header is gone before the loop runs.
    const std::vector<Line> lines = *written->lock();
    for (const auto& [level, message] : lines) {
      if (!message.starts_with(summary)) continue;
      EXPECT_EQ(level, "WARN ");
      EXPECT_TRUE(message.ends_with(" more like it")) << message;
      count += std::stoull(message.substr(summary.size()));
    }
    return count;
  };
  EXPECT_TRUE(testenv::eventually([&] { return counted() >= 7; }, 10s));
  EXPECT_EQ(counted(), 7u);
  const std::vector<Line> lines = *written->lock();
  EXPECT_EQ(std::ranges::count(lines, Line{"WARN ", "refused"}), 3);
  EXPECT_EQ(std::ranges::count(lines, Line{"DEBUG", "closed"}), 1);
}

// Lines that carry what others chose: varying the text neither escapes the count nor makes a new
// kind.
TEST(FloodGate, LinesOfOneKindAreCountedTogetherWhateverTheirText) {
  auto written = std::make_shared<Guarded<std::vector<std::string>>>();
  auto gate = std::make_shared<applog::FloodGate>(
      [written](std::string_view, std::string_view message) { written->lock()->emplace_back(message); });
  for (int i = 0; i < 10; ++i) gate->log_formatted(applog::INFO, "incoming session from {}", i);
  gate->log(applog::INFO, "declining: maximum number of viewers reached");
  auto counted = [&] {
    const std::vector<std::string> lines = *written->lock();
    std::uint64_t count = 0;
    for (const auto& line : lines) {
      const auto at = line.find(" \u2026 and ");
      if (line.starts_with("incoming session from ") && at != std::string::npos)
        count += std::stoull(line.substr(at + std::string(" \u2026 and ").size()));
    }
    return count;
  };
  EXPECT_TRUE(testenv::eventually([&] { return counted() >= 7; }, 10s));
  EXPECT_EQ(counted(), 7u);
  const std::vector<std::string> lines = *written->lock();
  for (const char* line : {"incoming session from 0", "incoming session from 1", "incoming session from 2",
                           "declining: maximum number of viewers reached"}) {
    EXPECT_EQ(std::ranges::count(lines, line), 1) << line;
  }
}

}  // namespace
