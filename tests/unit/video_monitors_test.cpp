/*
 * Tests the monitor-list helpers and the cached capture rectangle against three fixed layouts: two
 * monitors with the second primary, two with no primary, and none. monitor_rect and pick_monitor
 * fall back when the index is past the end, and collect_monitor_infos numbers monitors in list
 * order. select_monitor clamps the index, logs only a change, and caches the rectangle that
 * capture_rect returns afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "video/capture.h"
#include "video/monitors.h"

namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using video::Monitor;
using video::Rect;

// DISPLAY2 lies left of the origin at x=-1280. DISPLAY1 is the primary.
const std::vector<Monitor> TWO = {
    {-1280, 0, 1280, 1024, R"(\\.\DISPLAY2)", false},
    {0, 0, 1920, 1080, R"(\\.\DISPLAY1)", true},
};
const std::vector<Monitor> NO_PRIMARY = {
    {0, 0, 800, 600, "A", false},
    {800, 0, 1024, 768, "B", false},
};
const std::vector<Monitor> NONE;

TEST(MonitorHelpers, RectOfAnIndexFallsBackToTheFirstMonitor) {
  struct Row {
    const std::vector<Monitor>* list;
    std::size_t index;
    std::optional<Rect> want;
  } rows[] = {
      {&TWO, 0, Rect{-1280, 0, 1280, 1024}},
      {&TWO, 1, Rect{0, 0, 1920, 1080}},
      {&TWO, 2, Rect{-1280, 0, 1280, 1024}},
      {&NONE, 0, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(video::monitor_rect(*row.list, row.index), row.want) << row.index;
}

TEST(MonitorHelpers, PrimaryIsTheFirstFlaggedOrZero) {
  EXPECT_EQ(video::primary_monitor(TWO), 1u);
  EXPECT_EQ(video::primary_monitor(NO_PRIMARY), 0u);
  EXPECT_EQ(video::primary_monitor(NONE), 0u);
}

TEST(MonitorHelpers, PickTakesTheIndexThenThePrimaryThenTheFirst) {
  struct Row {
    const std::vector<Monitor>* list;
    std::size_t index;
    std::optional<std::string> want;
  } rows[] = {
      {&TWO, 0, R"(\\.\DISPLAY2)"}, {&TWO, 5, R"(\\.\DISPLAY1)"}, {&NO_PRIMARY, 5, "A"},
      {&NO_PRIMARY, 1, "B"},        {&NONE, 0, std::nullopt},
  };
  for (const auto& row : rows) {
    auto picked = video::pick_monitor(*row.list, row.index);
    EXPECT_EQ(picked ? std::optional(picked->name) : std::nullopt, row.want) << row.index;
  }
}

TEST(MonitorHelpers, InfosNumberTheMonitorsInOrder) {
  auto infos = video::collect_monitor_infos(TWO);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].index, 0);
  EXPECT_EQ(infos[0].name, R"(\\.\DISPLAY2)");
  EXPECT_EQ(infos[0].width, 1280u);
  EXPECT_EQ(infos[0].height, 1024u);
  EXPECT_FALSE(infos[0].primary);
  EXPECT_EQ(infos[1].index, 1);
  EXPECT_TRUE(infos[1].primary);
  EXPECT_TRUE(video::collect_monitor_infos(NONE).empty());
}

TEST(SelectMonitor, ClampsToTheLastMonitorAndLogsOnlyAChange) {
  video::CaptureShared shared(video::system_screen());
  CaptureStderr();
  video::select_monitor(shared, 7, TWO);
  // Index 7 is clamped to 1, the last of two. The log counts monitors from 1, hence "monitor 2".
  EXPECT_THAT(GetCapturedStderr(), AllOf(HasSubstr("INFO"), HasSubstr("sharing monitor 2\n")));
  EXPECT_EQ(shared.monitor.load(), 1u);
  EXPECT_EQ(video::capture_rect(shared, NONE), (Rect{0, 0, 1920, 1080})) << "cached at the switch";

  CaptureStderr();
  video::select_monitor(shared, 7, TWO);
  // Selecting the same monitor again writes no log line.
  EXPECT_EQ(GetCapturedStderr(), "");

  CaptureStderr();
  video::select_monitor(shared, 3, NONE);
  // With no monitors the index clamps to 0, and the cached rectangle becomes empty.
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("sharing monitor 1\n"));
  EXPECT_EQ(shared.monitor.load(), 0u);
  EXPECT_EQ(video::capture_rect(shared, NONE), std::nullopt);
}

TEST(CaptureRect, FillsAnEmptyCacheAndThenKeepsIt) {
  video::CaptureShared shared(video::system_screen());
  EXPECT_EQ(video::capture_rect(shared, NONE), std::nullopt) << "nothing is not cached";
  EXPECT_EQ(video::capture_rect(shared, TWO), (Rect{-1280, 0, 1280, 1024}));
  // Once filled, the cache is kept even when a different list is passed.
  EXPECT_EQ(video::capture_rect(shared, NO_PRIMARY), (Rect{-1280, 0, 1280, 1024}))
      << "a layout change is not seen";
}

}  // namespace
