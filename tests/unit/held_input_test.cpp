// What a viewer's input holds down, and its release when another viewer takes over or it goes.
#include "state/held_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "fake_injector.h"
#include "input/held.h"
#include "state/state.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const video::Rect MONITOR{0, 0, 800, 600};

Message key(std::string text, bool pressed) { return Message{Message::Key{std::move(text), pressed}}; }
Message button(Button which, bool down) { return Message{Message::MouseButton{which, down}}; }

struct HeldCase {
  const char* what;
  std::vector<Message> events;
  std::vector<std::string> releases;
};

class HeldTest : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldTest, ReleasesWhatIsStillDownLastPressedFirst) {
  input::Held held;
  for (const auto& event : GetParam().events) held.note(event);
  auto log = std::make_shared<fake_injector::Log>();
  fake_injector::Injector injector(log);
  ASSERT_TRUE(held.release_all(injector));
  EXPECT_EQ(*log->calls.lock(), GetParam().releases);
  // Let go once: a second call has nothing left.
  ASSERT_TRUE(held.release_all(injector));
  EXPECT_EQ(log->calls.lock()->size(), GetParam().releases.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldTest,
    testing::Values(HeldCase{"ctrl_then_a_button",
                             {key("Control", true), button(Button::Left, true)},
                             {"left up", "vk 17 release"}},
                    HeldCase{"released_by_the_viewer",
                             {key("Shift", true), button(Button::Right, true), key("Shift", false),
                              button(Button::Right, false)},
                             {}},
                    HeldCase{"a_repeat_is_released_once",
                             {key("Alt", true), key("x", true), key("Alt", true), key("x", true)},
                             {"vk 88 release", "vk 18 release"}},
                    HeldCase{"a_key_by_its_key_not_its_text", {key("a", true), key("A", false)}, {}},
                    // Typed as a Unicode event: no key is down afterwards.
                    HeldCase{"a_character_holds_no_key", {key("\xc3\xa9", true)}, {}},
                    HeldCase{"moves_wheels_and_unknown_texts_hold_nothing",
                             {Message{Message::MouseMove{0.5f, 0.5f}}, Message{Message::Scroll{1}},
                              key("tab", true), key("", true), button(Button::Middle, false)},
                             {}}),
    [](const auto& info) { return info.param.what; });

// Everything a viewer can hold fits the list: every key and button pressed is tracked, a Ctrl pressed
// after all the rest included.
TEST(Held, TracksEveryKeyAndButtonThatCanBeHeld) {
  input::Held held;
  std::vector<std::string> texts;
  for (char c = ' '; c <= '~'; ++c) texts.emplace_back(1, c);
  for (const char* name : {"Up", "Down", "Left", "Right", "Home", "End", "PageUp", "PageDown", "Tab", "Enter",
                           "Space", "Backspace", "Delete", "Escape", "Shift", "Alt", "Meta", "F1", "F2", "F3",
                           "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"})
    texts.emplace_back(name);
  // Each key and button that a press holds down, once and in the order of pressing; a character
  // typed as itself holds nothing.
  std::vector<input::Pressable> expected;
  auto holds = [&](input::Pressable what) {
    if (std::find(expected.begin(), expected.end(), what) == expected.end()) expected.push_back(what);
  };
  for (const auto& text : texts) {
    held.note(key(text, true));
    auto chosen = input::choose_key(text);
    if (chosen && std::holds_alternative<input::VirtualKey>(*chosen)) holds(*chosen);
  }
  for (Button which : {Button::Left, Button::Right, Button::Middle}) {
    held.note(button(which, true));
    holds(which);
  }
  held.note(key("Control", true));
  holds(input::KeyChoice{input::VirtualKey{0x11}});
  ASSERT_EQ(held.pressed().size(), expected.size());
  EXPECT_EQ(held.pressed(), expected);
}

TEST(Held, TriesEveryReleaseWhenTheLayerRefusesAndForgetsThem) {
  input::Held held;
  held.note(key("Control", true));
  held.note(button(Button::Left, true));
  auto log = std::make_shared<fake_injector::Log>();
  log->fail.store(true);
  fake_injector::Injector injector(log);
  auto outcome = held.release_all(injector);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "simulating input failed: (refused)");
  EXPECT_THAT(*log->calls.lock(), ElementsAre("left up", "vk 17 release"));
  EXPECT_THAT(held.pressed(), IsEmpty());
}

// Two sessions, each with its own injector, over one host state.
struct TwoViewers : testing::Test {
  session::HostState state;
  std::shared_ptr<fake_injector::Log> ann_log = std::make_shared<fake_injector::Log>();
  std::shared_ptr<fake_injector::Log> bea_log = std::make_shared<fake_injector::Log>();
  fake_injector::Injector ann{ann_log};
  fake_injector::Injector bea{bea_log};
  static constexpr std::uint32_t ANN = 1;
  static constexpr std::uint32_t BEA = 2;

  void ann_holds_ctrl_and_a_button() {
    ASSERT_TRUE(session::inject_input(state, ann, ANN, key("Control", true), MONITOR));
    ASSERT_TRUE(session::inject_input(state, ann, ANN, button(Button::Left, true), MONITOR));
  }
};

// Control has moved, and Bea's session injects before Ann's has let go.
TEST_F(TwoViewers, TheNextControllersFirstEventComesAfterTheLastOnesReleases) {
  ann_holds_ctrl_and_a_button();
  ASSERT_TRUE(session::inject_input(state, bea, BEA, key("b", true), MONITOR));
  EXPECT_THAT(*bea_log->calls.lock(), ElementsAre("left up", "vk 17 release", "vk 66 press"));
  // Ann's session, late, finds nothing of hers left to release.
  session::release_held_input(state, ann, ANN);
  EXPECT_THAT(*ann_log->calls.lock(), ElementsAre("vk 17 press", "left down"));
  // Bea's own press is hers now.
  session::release_held_input(state, bea, BEA);
  EXPECT_EQ(bea_log->calls.lock()->back(), "vk 66 release");
}

TEST_F(TwoViewers, OnlyTheOwnerReleasesAndOnlyOnce) {
  ann_holds_ctrl_and_a_button();
  session::release_held_input(state, bea, BEA);
  EXPECT_THAT(*bea_log->calls.lock(), IsEmpty());
  session::release_held_input(state, ann, ANN);
  session::release_held_input(state, ann, ANN);
  EXPECT_THAT(*ann_log->calls.lock(), ElementsAre("vk 17 press", "left down", "left up", "vk 17 release"));
  // Bea's first event after that has nothing to let go first.
  ASSERT_TRUE(session::inject_input(state, bea, BEA, key("b", true), MONITOR));
  EXPECT_THAT(*bea_log->calls.lock(), ElementsAre("vk 66 press"));
}

struct StaleCase {
  const char* what;
  // The n-th press and its release (none: never released).
  std::function<std::pair<std::string, std::optional<std::string>>(unsigned)> press_and_release;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.what; }

class StaleCharacters : public TwoViewers, public testing::WithParamInterface<StaleCase> {};

// Presses typed as characters and released as something else (keydown "!" and keyup "1" with
// Shift let go in between, as browser viewers send them) leave no entry behind: a Ctrl pressed
// late in a long session is still let go when the session ends.
TEST_P(StaleCharacters, NeverHideALaterCtrl) {
  constexpr unsigned PRESSES = 40;
  for (unsigned n = 0; n < PRESSES; ++n) {
    auto [press, release] = GetParam().press_and_release(n);
    ASSERT_TRUE(session::inject_input(state, ann, ANN, key(press, true), MONITOR));
    if (release) {
      ASSERT_TRUE(session::inject_input(state, ann, ANN, key(*release, false), MONITOR));
    }
  }
  ASSERT_TRUE(session::inject_input(state, ann, ANN, key("Control", true), MONITOR));
  const std::size_t before_end = ann_log->calls.lock()->size();
  session::release_held_input(state, ann, ANN);
  const std::vector<std::string> calls = *ann_log->calls.lock();
  EXPECT_THAT(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before_end), calls.end()),
              ElementsAre("vk 17 release"));
}

// U+0100 to U+014F: pairs of a capital and its small letter, each typed as a character.
std::string latin_extended(unsigned offset) {
  const char32_t c = 0x100 + offset;
  return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
}

const std::string SHIFTED_DIGITS = "!@#$%^&*()";
const std::string DIGITS = "1234567890";

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleCharacters,
    testing::Values(StaleCase{"released_as_another_character",
                              [](unsigned n) {
                                return std::pair{latin_extended(2 * n),
                                                 std::optional{latin_extended(2 * n + 1)}};
                              }},
                    StaleCase{"released_as_the_key_under_it",
                              [](unsigned n) {
                                return std::pair{std::string(1, SHIFTED_DIGITS[n % 10]),
                                                 std::optional{std::string(1, DIGITS[n % 10])}};
                              }},
                    StaleCase{"never_released",
                              [](unsigned n) {
                                return std::pair{latin_extended(n), std::optional<std::string>{}};
                              }}),
    [](const auto& info) { return info.param.what; });

// A press the system refused pressed nothing; a refused release stays to be let go later.
TEST_F(TwoViewers, OnlyInjectedEventsChangeWhatIsHeld) {
  ann_log->fail.store(true);
  EXPECT_FALSE(session::inject_input(state, ann, ANN, key("Shift", true), MONITOR));
  ann_log->fail.store(false);
  ASSERT_TRUE(session::inject_input(state, ann, ANN, key("Control", true), MONITOR));
  ann_log->fail.store(true);
  EXPECT_FALSE(session::inject_input(state, ann, ANN, key("Control", false), MONITOR));
  ann_log->fail.store(false);
  session::release_held_input(state, ann, ANN);
  EXPECT_THAT(*ann_log->calls.lock(),
              ElementsAre("vk 16 press", "vk 17 press", "vk 17 release", "vk 17 release"));
}

}  // namespace

// The process ends while a session never finished: what it held is let go through an injector made
// for that, once; while an injection holds the lock (it may be stuck in the system) nothing is
// touched and no injector is made.
TEST_F(TwoViewers, WhatIsLeftHeldAtTheEndIsLetGoUnlessAnInjectionIsUnderWay) {
  ann_holds_ctrl_and_a_button();
  auto left_log = std::make_shared<fake_injector::Log>();
  int made = 0;
  const auto make = [&]() -> Result<std::unique_ptr<input::Injector>> {
    ++made;
    return std::make_unique<fake_injector::Injector>(left_log);
  };
  {
    std::promise<void> locked;
    std::promise<void> finish;
    std::thread injecting([&] {
      auto held = state.held_input.lock();
      locked.set_value();
      finish.get_future().wait();
    });
    locked.get_future().wait();
    EXPECT_FALSE(session::release_left_input(state, make));
    finish.set_value();
    injecting.join();
  }
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(session::release_left_input(state, make));
  EXPECT_THAT(*left_log->calls.lock(), ElementsAre("left up", "vk 17 release"));
  EXPECT_TRUE(session::release_left_input(state, make));
  EXPECT_EQ(made, 1);
  // Ann's session, ending late, has nothing of hers left.
  session::release_held_input(state, ann, ANN);
  EXPECT_THAT(*ann_log->calls.lock(), ElementsAre("vk 17 press", "left down"));
}
