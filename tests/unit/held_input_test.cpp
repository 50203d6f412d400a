// What a viewer's input holds down, and its release when another viewer takes over or it goes.
#include "state/held_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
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
                    HeldCase{"a_character_is_released_as_one", {key("\xc3\xa9", true)}, {"char 233 release"}},
                    HeldCase{"moves_wheels_and_unknown_texts_hold_nothing",
                             {Message{Message::MouseMove{0.5f, 0.5f}}, Message{Message::Scroll{1}},
                              key("tab", true), key("", true), button(Button::Middle, false)},
                             {}}),
    [](const auto& info) { return info.param.what; });

// A peer pressing ever new characters cannot grow the list.
TEST(Held, KeepsAtMostHeldMaxPresses) {
  input::Held held;
  for (unsigned n = 0; n < input::HELD_MAX + 8; ++n) {
    // Two-byte characters from U+0400 on, each its own key.
    const std::string cyrillic{static_cast<char>(0xD0), static_cast<char>(0x80 + n)};
    held.note(key(cyrillic, true));
  }
  EXPECT_EQ(held.pressed().size(), input::HELD_MAX);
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
