/*
 * Tests the path that turns incoming messages into calls on an input::Injector. RecordingInjector
 * stands in for the synthesis layer and logs each request as one text, so each test compares that
 * log against the expected sequence. The pure helpers cursor_point, wheel_units and choose_key are
 * checked by table rows, each carrying a label that is printed on failure. apply_event is checked
 * for how it routes each message kind and how it reports failures.
 */
#include "input/input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using input::KeyChoice;
using input::Point;
using input::VirtualKey;
using testing::ElementsAre;
using video::Rect;

namespace {

// Bounds that show wheel and cursor results saturate at the 32-bit range instead of wrapping.
constexpr auto I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr auto I32_MAX = std::numeric_limits<std::int32_t>::max();
// Non-finite relative positions, which cursor_point must still map inside the monitor.
constexpr auto NaN = std::numeric_limits<float>::quiet_NaN();
constexpr auto INF = std::numeric_limits<float>::infinity();

// What the synthesis layer was asked to do, one text per call.
struct RecordingInjector : input::Injector {
  // A false return is the only failure signal for cursor moves; apply_event turns it into its own
  // fixed text.
  bool move_cursor(Point at) override {
    calls.push_back("move " + std::to_string(at.x) + "," + std::to_string(at.y));
    return cursor_works;
  }
  Result<void> button(Button button, bool down) override {
    // Indexed by the Button value cast to int, so the logged names are right only while the enum
    // values run 0, 1, 2 in this order.
    static constexpr const char* NAMES[] = {"left", "right", "middle"};
    return record(std::string("button ") + NAMES[static_cast<int>(button)] + (down ? " down" : " up"));
  }
  Result<void> wheel(std::int32_t units) override { return record("wheel " + std::to_string(units)); }
  Result<void> key(KeyChoice key, bool pressed) override {
    // Logs which alternative choose_key picked, both in decimal: VirtualKey{0x41} logs as vk 65, a
    // character logs as its code point.
    std::string what = std::holds_alternative<VirtualKey>(key)
                           ? "vk " + std::to_string(std::get<VirtualKey>(key).code)
                           : "char " + std::to_string(static_cast<std::uint32_t>(std::get<char32_t>(key)));
    return record(what + (pressed ? " press" : " release"));
  }
  // The request is logged before the failure check, so a failing layer still shows what it was
  // asked; with layer_failure set, every Result-returning call fails with exactly that text.
  Result<void> record(std::string call) {
    calls.push_back(std::move(call));
    if (layer_failure) return io_error(ErrorKind::Other, *layer_failure);
    return {};
  }
  bool cursor_works = true;
  std::optional<std::string> layer_failure;
  std::vector<std::string> calls;
};

// Rectangle for tests where the mapping does not matter, since only moves depend on it.
const Rect FULL_HD{0, 0, 1920, 1080};

Message msg(Message::Value value) { return Message{std::move(value)}; }

// Positions are scaled by width minus one and height minus one, rounded half away from zero, and
// added to the corner. For example, 0.25 of 1919 is 479.75, giving 480, and 0.5 on the monitor at
// x -1920 gives 959.5, rounded to 960, so -960. Out-of-range inputs land on the nearest edge, NaN
// counts as 0, and the sum saturates at the int32 limits.
TEST(CursorPoint, MapsRelativePositionsOntoTheMonitorsPixels) {
  struct Row {
    const char* what;
    Rect monitor;
    float x, y;
    Point expected;
  } rows[] = {
      {"top-left corner", FULL_HD, 0, 0, {0, 0}},
      {"1 reaches the last pixel, not the neighbour's first", FULL_HD, 1, 1, {1919, 1079}},
      {"halves round away from zero, on a monitor left of the primary",
       {-1920, 0, 1920, 1080},
       0.5f,
       0.5f,
       {-960, 540}},
      {"a monitor above the primary", {0, -1080, 1920, 1080}, 1, 0, {1919, -1080}},
      {"a second monitor's far corner", {-1280, -1024, 1280, 1024}, 1, 1, {-1, -1}},
      {"below 0 is the left edge", {-1920, 0, 1920, 1080}, -0.2f, 0, {-1920, 0}},
      {"above 1 is the right edge", {100, 50, 800, 600}, 7, 7, {899, 649}},
      {"not a number counts as 0", {100, 50, 800, 600}, NaN, NaN, {100, 50}},
      {"infinities clamp", {100, 50, 800, 600}, INF, -INF, {899, 50}},
      {"a one-pixel monitor", {5, 6, 1, 1}, 1, 0.5f, {5, 6}},
      {"an empty rectangle stays at its corner", {5, 6, 0, 0}, 1, 1, {5, 6}},
      {"a quarter goes to the nearer pixel", FULL_HD, 0.25f, 0.25f, {480, 270}},  // 479.75, 269.75
      {"a place beyond 32 bits saturates",
       {I32_MAX - 10, I32_MIN, 4'000'000'000u, 100},
       1,
       0,
       {I32_MAX, I32_MIN}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(input::cursor_point(row.monitor, row.x, row.y), row.expected) << row.what;
}

TEST(ApplyEvent, AMoveGoesToTheCursorPositionOfTheMapping) {
  RecordingInjector injector;
  ASSERT_TRUE(input::apply_event(injector, msg(Message::MouseMove{0.5f, 0.5f}), {-1920, 0, 1920, 1080}));
  EXPECT_THAT(injector.calls, ElementsAre("move -960,540"));
}

// The text comes from apply_event, not from the injector, because move_cursor reports only a bool.
TEST(ApplyEvent, ARefusedCursorMoveGivesTheFixedText) {
  RecordingInjector injector;
  injector.cursor_works = false;
  auto result = input::apply_event(injector, msg(Message::MouseMove{0.1f, 0.1f}), FULL_HD);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "simulating input failed: (SetCursorPos failed (is the desktop locked or the Remote Desktop "
            "window minimized?))");
}

// Each button's down and up must reach the layer once each, in order.
TEST(ApplyEvent, ButtonsPressAndReleaseTheSameButton) {
  RecordingInjector injector;
  for (auto button : {Button::Left, Button::Right, Button::Middle}) {
    for (bool down : {true, false}) {
      ASSERT_TRUE(input::apply_event(injector, msg(Message::MouseButton{button, down}), FULL_HD));
    }
  }
  EXPECT_THAT(injector.calls, ElementsAre("button left down", "button left up", "button right down",
                                          "button right up", "button middle down", "button middle up"));
}

// Units are -120 per delta step, so a positive delta gives negative units. 17,895,697 times 120 is
// 2,147,483,640, still in range, while one more step would give 2,147,483,760 and saturates to the
// minimum; the negative extremes saturate to the maximum.
TEST(WheelUnits, IsMinus120TimesDeltaClampedTo32Bits) {
  struct Row {
    std::int32_t delta;
    std::int32_t units;
  } rows[] = {
      {2, -240},
      {-1, 120},
      {0, 0},
      {17'895'697, -2'147'483'640},
      {17'895'698, I32_MIN},
      {-17'895'698, I32_MAX},
      {I32_MAX, I32_MIN},
      {I32_MIN, I32_MAX},
  };
  for (const auto& row : rows) EXPECT_EQ(input::wheel_units(row.delta), row.units) << row.delta;
}

// Scroll goes through wheel_units, so the saturated value reaches the layer as a single call.
TEST(ApplyEvent, AScrollIsOneWheelEvent) {
  RecordingInjector injector;
  ASSERT_TRUE(input::apply_event(injector, msg(Message::Scroll{2}), FULL_HD));
  ASSERT_TRUE(input::apply_event(injector, msg(Message::Scroll{I32_MIN}), FULL_HD));
  EXPECT_THAT(injector.calls, ElementsAre("wheel -240", "wheel 2147483647"));
}

// Names match case-sensitively; lowercase or padded variants are rejected in AnythingElseIsNoKey.
TEST(ChooseKey, NamesFollowTheTableExactly) {
  struct Row {
    const char* text;
    std::uint16_t code;
  } rows[] = {
      {"Up", 0x26},      {"Down", 0x28},      {"Left", 0x25},     {"Right", 0x27},  {"Home", 0x24},
      {"End", 0x23},     {"PageUp", 0x21},    {"PageDown", 0x22}, {"Tab", 0x09},    {"Enter", 0x0D},
      {"Space", 0x20},   {"Backspace", 0x08}, {"Delete", 0x2E},   {"Escape", 0x1B}, {"Shift", 0x10},
      {"Control", 0x11}, {"Alt", 0x12},       {"Meta", 0x5B},     {"F1", 0x70},     {"F9", 0x78},
      {"F10", 0x79},     {"F12", 0x7B},
  };
  for (const auto& row : rows)
    EXPECT_EQ(input::choose_key(row.text), KeyChoice{VirtualKey{row.code}}) << row.text;
}

// Letters map to one code regardless of case, and digits and the listed punctuation map to their
// own codes. Any other single UTF-8 character is returned as its code point.
TEST(ChooseKey, OneCharacterIsAKeyOrTheCharacterItself) {
  struct Row {
    std::string text;
    KeyChoice expected;
  } rows[] = {
      {"a", VirtualKey{0x41}},
      {"A", VirtualKey{0x41}},
      {"z", VirtualKey{0x5A}},
      {"Z", VirtualKey{0x5A}},
      {"0", VirtualKey{0x30}},
      {"9", VirtualKey{0x39}},
      {"'", VirtualKey{0xDE}},
      {",", VirtualKey{0xBC}},
      {"-", VirtualKey{0xBD}},
      {".", VirtualKey{0xBE}},
      {"/", VirtualKey{0xBF}},
      {";", VirtualKey{0xBA}},
      {"=", VirtualKey{0xBB}},
      {"[", VirtualKey{0xDB}},
      {"\\", VirtualKey{0xDC}},
      {"]", VirtualKey{0xDD}},
      {"`", VirtualKey{0xC0}},
      // Everything else is typed as itself: a blank is the character, not the Space key.
      {" ", U' '},
      {"\xC3\xA9", U'\u00E9'},
      {"\xE2\x82\xAC", U'\u20AC'},
      {"\xF0\x9F\x98\x80", U'\U0001F600'},
      {"!", U'!'},
      {"\xC3\x84", U'\u00C4'},
      {"\n", U'\n'},
  };
  for (const auto& row : rows) EXPECT_EQ(input::choose_key(row.text), row.expected) << row.text;
}

TEST(ChooseKey, AnythingElseIsNoKey) {
  // Rejected: the empty text, wrong case, function keys outside F1 to F12 or with a leading zero
  // or space, more than one character, and bytes that are not exactly one complete UTF-8
  // character.
  for (const char* text : {"", "tab", "TAB", "enter", "f1", "F0", "F13", "F01", "F1 ", " Up", "ab", "\xC3",
                           "\xFF", "\xC3\xA9\xC3\xA9", "a\xCC\x81"}) {
    EXPECT_EQ(input::choose_key(text), std::nullopt) << text;
  }
}

// A named key and a letter both become virtual keys, while the multi-byte character and the blank
// are sent as characters.
TEST(ApplyEvent, KeysReachTheLayerWithTheirPressOrRelease) {
  RecordingInjector injector;
  for (const char* key : {"a", "A", "Enter", "\xC3\xA9", " "}) {
    ASSERT_TRUE(input::apply_event(injector, msg(Message::Key{key, true}), FULL_HD));
    ASSERT_TRUE(input::apply_event(injector, msg(Message::Key{key, false}), FULL_HD));
  }
  EXPECT_THAT(injector.calls, ElementsAre("vk 65 press", "vk 65 release", "vk 65 press", "vk 65 release",
                                          "vk 13 press", "vk 13 release", "char 233 press",
                                          "char 233 release", "char 32 press", "char 32 release"));
}

// A key text with no mapping is ignored rather than reported, and messages that carry no input,
// such as clipboard and keyframe requests, inject nothing.
TEST(ApplyEvent, TextsThatAreNoKeyAndOtherMessagesSucceedWithoutInjecting) {
  RecordingInjector injector;
  EXPECT_TRUE(input::apply_event(injector, msg(Message::Key{"", true}), FULL_HD));
  EXPECT_TRUE(input::apply_event(injector, msg(Message::Key{"tab", true}), FULL_HD));
  EXPECT_TRUE(input::apply_event(injector, msg(Message::Clipboard{"x"}), FULL_HD));
  EXPECT_TRUE(input::apply_event(injector, msg(Message::KeyframeRequest{}), FULL_HD));
  EXPECT_TRUE(injector.calls.empty());
}

// Failures from button, wheel and key calls come back with the layer's text unchanged, unlike the
// fixed text for refused cursor moves.
TEST(ApplyEvent, ALayerFailureIsPassedOnWithItsOwnText) {
  RecordingInjector injector;
  injector.layer_failure = "simulating input failed: (SendInput failed (error 5))";
  for (const auto& message : {msg(Message::MouseButton{Button::Left, true}), msg(Message::Scroll{1}),
                              msg(Message::Key{"x", true})}) {
    auto result = input::apply_event(injector, message, FULL_HD);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, *injector.layer_failure);
  }
}

}  // namespace
