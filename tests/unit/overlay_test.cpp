#include "overlay/overlay.h"

#include <gtest/gtest.h>

#include <limits>

#include "overlay/placement.h"

namespace {

using overlay::Box;
using overlay::Card;
using overlay::Frame;
using Area = std::optional<std::array<std::uint16_t, 4>>;

constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();

struct SizeCase {
  std::int32_t height;
  std::int32_t font_height, card_width, padding, disc, text_width, card_corner, card_pen;
};

// 720 and 540 stay at three quarters (not 0.667 and 0.5); pens never get thinner than 2.
TEST(OverlayLayout, SizesFollowTheHeightWithAFloor) {
  const SizeCase rows[] = {
      {1080, -20, 420, 14, 30, 348, 16, 3},
      {720, -15, 315, 10, 22, 263, 12, 2},
      {540, -15, 315, 10, 22, 263, 12, 2},
      {1440, -26, 560, 18, 40, 466, 21, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.height);
    auto plan = overlay::plan(1920, row.height, std::nullopt);
    EXPECT_EQ(plan.font_height, row.font_height);
    EXPECT_EQ(plan.card_width, row.card_width);
    EXPECT_EQ(plan.padding, row.padding);
    EXPECT_EQ(plan.disc, row.disc);
    EXPECT_EQ(plan.text_width, row.text_width);
    EXPECT_EQ(plan.card_corner, row.card_corner);
    EXPECT_EQ(plan.card_pen, row.card_pen);
  }
}

TEST(OverlayLayout, ScaledValuesTruncateAndSaturate) {
  EXPECT_EQ(overlay::Scale(720)(14), 10);  // 10.5
  EXPECT_EQ(overlay::Scale(720)(-14), -10);
  EXPECT_EQ(overlay::Scale(-5).factor(), 0.75f);
  EXPECT_EQ(overlay::Scale(MAX)(2000), MAX);
  EXPECT_EQ(overlay::Scale(MAX)(-2000), MIN);
}

struct PlaceCase {
  const char* name;
  std::int32_t width, height;
  Area area;
  std::int32_t text_height;
  std::optional<Frame> frame;
  Card card;
};

class PlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceTest, FrameAndCardGoWhereTheyShould) {
  const PlaceCase& row = GetParam();
  auto plan = overlay::plan(row.width, row.height, row.area);
  EXPECT_EQ(plan.frame, row.frame);
  EXPECT_EQ(overlay::place_card(plan, row.text_height), row.card);
}

PlaceCase place(const char* name, std::int32_t width, std::int32_t height, Area area,
                std::int32_t text_height, std::optional<Frame> frame, Card card) {
  return {name, width, height, area, text_height, frame, card};
}

const PlaceCase PLACES[] = {
    // No area: the card hangs at a third of the height, left of the middle.
    place("no_area_full_hd", 1920, 1080, std::nullopt, 60, std::nullopt,
          {{780, 372, 1200, 460}, {794, 386, 824, 416}, {838, 386, 1186, 446}}),
    place("no_area_720", 1280, 720, std::nullopt, 40, std::nullopt,
          {{505, 249, 820, 309}, {515, 259, 537, 281}, {547, 259, 810, 299}}),
    // With an area: the frame sits T(6) outside it; the card hangs from its bottom-left corner.
    place("area_middle", 1920, 1080, Area{{250, 250, 500, 500}}, 60, Frame{{474, 264, 966, 546}, 14, 5},
          {{474, 558, 894, 646}, {488, 572, 518, 602}, {532, 572, 880, 632}}),
    place("area_720_thin_pens", 1280, 720, Area{{250, 250, 500, 500}}, 40, Frame{{316, 176, 644, 364}, 10, 3},
          {{316, 373, 631, 433}, {326, 383, 348, 405}, {358, 383, 621, 423}}),
    // No room below: the card's bottom is T(12) above the frame's top ...
    place("area_near_bottom", 1920, 1080, Area{{100, 900, 200, 980}}, 60, Frame{{186, 966, 390, 1064}, 14, 5},
          {{186, 866, 606, 954}, {200, 880, 230, 910}, {244, 880, 592, 940}}),
    // ... but never closer than T(10) to the top edge.
    place("area_full_height", 1920, 1080, Area{{100, 0, 200, 990}}, 60, Frame{{186, -6, 390, 1075}, 14, 5},
          {{186, 10, 606, 98}, {200, 24, 230, 54}, {244, 24, 592, 84}}),
    // At the right edge the card keeps T(10) from it.
    place("area_right_edge", 1920, 1080, Area{{950, 100, 1000, 200}}, 60,
          Frame{{1818, 102, 1926, 222}, 14, 5},
          {{1490, 234, 1910, 322}, {1504, 248, 1534, 278}, {1548, 248, 1896, 308}}),
    // Narrower than the card: it starts T(10) from the left edge.
    place("narrow_overlay", 300, 1080, std::nullopt, 60, std::nullopt,
          {{10, 372, 430, 460}, {24, 386, 54, 416}, {68, 386, 416, 446}}),
};

INSTANTIATE_TEST_SUITE_P(Overlay, PlaceTest, testing::ValuesIn(PLACES),
                         [](const auto& info) { return std::string(info.param.name); });

// An area from a viewer is any 16-bit number: nothing wraps, every edge saturates.
TEST(OverlayLayout, HugeSizesAndAreasSaturate) {
  auto plan = overlay::plan(MAX, MAX, std::array<std::uint16_t, 4>{65535, 65535, 65535, 65535});
  ASSERT_TRUE(plan.frame);
  EXPECT_EQ(plan.frame->edges, (Box{MAX, MAX, MAX, MAX}));
  Card card = overlay::place_card(plan, MAX);
  EXPECT_LE(card.card.left, card.card.right);
  EXPECT_LE(card.card.top, card.card.bottom);
}

TEST(OverlayLayout, CardText) {
  struct Row {
    GuideStep step;
    std::string text;
  };
  const Row rows[] = {
      {{2, 5, "Open Settings", "", std::nullopt}, "Your supporter suggests \u00b7 2/5\nOpen Settings"},
      {{1, 1, "Open Run", "ncpa.cpl", std::nullopt},
       "Your supporter suggests \u00b7 1/1\nOpen Run\nType: ncpa.cpl"},
      {{255, 0, "Say {} & {}", "{}", std::nullopt},
       "Your supporter suggests \u00b7 255/0\nSay {} & {}\nType: {}"},
  };
  for (const auto& row : rows) EXPECT_EQ(overlay::card_text(row.step), row.text);
}

TEST(OverlayState, AStepWithoutARectangleStaysOnTheLastOne) {
  const overlay::TargetRect second_monitor{1920, 0, 1280, 720};
  overlay::set(GuideStep{1, 2, "first", "", std::nullopt}, second_monitor);
  EXPECT_EQ(overlay::target_rect(), second_monitor);

  overlay::set(std::nullopt, std::nullopt);
  EXPECT_EQ(*overlay::stored_step().lock(), std::nullopt);
  GuideStep next{2, 2, "second", "", std::nullopt};
  overlay::set(next, std::nullopt);
  EXPECT_EQ(*overlay::stored_step().lock(), next);
  EXPECT_EQ(overlay::target_rect(), second_monitor);

  // A rectangle without an area means the primary screen.
  overlay::set(std::nullopt, overlay::TargetRect{5, 5, 0, 720});
  EXPECT_EQ(overlay::target_rect(), overlay::primary_screen());
}

// A change of the shared monitor moves what is stored now, and shows nothing that was hidden.
TEST(OverlayState, AMoveTakesTheStepAsItIs) {
  const overlay::TargetRect first{0, 0, 1920, 1080};
  const overlay::TargetRect second{1920, 0, 1280, 720};
  const GuideStep step{1, 2, "first", "", std::nullopt};
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden);
    overlay::set(step, first);
    if (hidden) overlay::set(std::nullopt, std::nullopt);
    overlay::move_to(second);
    EXPECT_EQ(overlay::target_rect(), second);
    EXPECT_EQ(*overlay::stored_step().lock(), hidden ? std::nullopt : std::optional{step});
  }
  overlay::set(std::nullopt, std::nullopt);
}

}  // namespace
