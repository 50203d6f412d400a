/*
 * Drives desktop::follow and desktop::follow_input against FakeAttacher, which records every
 * attach and close and lets a test refuse moves or set which input and start desktops can be
 * opened. Each Follow test keeps one ThreadDesktop across its steps, so the result of a call
 * depends on the calls before it: whether a desktop is held, under which name and with which
 * handle. step and step_input capture stderr around a single call, so each check sees only that
 * call's log lines.
 */
#include "desktop/desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Turns small integers into distinct handles that the fake only records and compares, so tests can
// tell which handle was attached or closed.
desktop::Handle handle(std::uintptr_t n) { return reinterpret_cast<desktop::Handle>(n); }

// Records the system calls; moves succeed unless told otherwise, onto any desktop but `refused`.
struct FakeAttacher : desktop::Attacher {
  // Every attempt is recorded, refused ones included, so attached also lists handles whose move
  // failed; the move fails when accept is cleared or h is the refused handle.
  bool attach(desktop::Handle h) override {
    attached.push_back(h);
    return accept && h != refused;
  }
  void close(desktop::Handle h) override { closed.push_back(h); }
  std::optional<desktop::Opened> open_input() override { return input; }
  std::optional<desktop::Opened> open_start() override {
    ++start_opened;
    return start;
  }
  bool accept = true;
  desktop::Handle refused = nullptr;
  std::optional<desktop::Opened> input;
  std::optional<desktop::Opened> start;
  // Counts calls so a test can show that the start desktop was never opened when following the
  // input desktop worked.
  int start_opened = 0;
  std::vector<desktop::Handle> attached;
  std::vector<desktop::Handle> closed;
};

class Follow : public testing::Test {
 protected:
  // One step, with the log lines it wrote.
  std::optional<std::string> step(const std::string& name, std::uintptr_t h, std::string* log = nullptr) {
    // Capturing around one call keeps earlier steps' lines out of log, so an empty string means
    // this step wrote nothing.
    CaptureStderr();
    auto result = desktop::follow(state, name, handle(h), system);
    std::string written = GetCapturedStderr();
    if (log) *log = written;
    return result;
  }
  // Starts with nothing held; each step reads and updates it, and each TEST_F gets a fresh one.
  desktop::ThreadDesktop state{};
  FakeAttacher system;
};

TEST_F(Follow, TheFirstCallAlwaysMovesAndLogs) {
  std::string log;
  EXPECT_EQ(step("Default", 1, &log), "Default");
  EXPECT_THAT(log, HasSubstr("now on the 'Default' desktop"));
  EXPECT_THAT(system.attached, ElementsAre(handle(1)));
  EXPECT_TRUE(system.closed.empty());
}

TEST_F(Follow, TheSameDesktopAgainKeepsTheThreadAndClosesTheNewHandle) {
  step("Default", 1);
  std::string log;
  EXPECT_EQ(step("Default", 2, &log), "Default");
  // A repeated name moves nothing and writes nothing; handle 2 is closed at once and handle 1
  // stays held.
  EXPECT_EQ(log, "");
  EXPECT_THAT(system.attached, ElementsAre(handle(1)));
  EXPECT_THAT(system.closed, ElementsAre(handle(2)));
  EXPECT_EQ(state.handle, handle(1));
}

TEST_F(Follow, ANewNameMovesTheThreadAndClosesTheEarlierHandle) {
  step("Default", 1);
  std::string log;
  // Case counts: "default" is another name here.
  EXPECT_EQ(step("default", 2, &log), "default");
  EXPECT_THAT(log, HasSubstr("now on the 'default' desktop"));
  EXPECT_EQ(step("Winlogon", 3), "Winlogon");
  EXPECT_EQ(step("Default", 4), "Default");
  EXPECT_THAT(system.attached, ElementsAre(handle(1), handle(2), handle(3), handle(4)));
  // Each successful move closes the handle it replaces: 1 when 2 arrives, 2 for 3, 3 for 4,
  // leaving 4 held and unclosed.
  EXPECT_THAT(system.closed, ElementsAre(handle(1), handle(2), handle(3)));
  EXPECT_EQ(state.handle, handle(4));
}

TEST_F(Follow, AFailedMoveClosesTheNewHandleAndKeepsTheOldState) {
  step("Default", 1);
  system.accept = false;
  std::string log;
  // A refused move returns nullopt without a log line, closes only the handle it was given, and
  // leaves handle 1 held.
  EXPECT_EQ(step("Winlogon", 2, &log), std::nullopt);
  EXPECT_EQ(log, "");
  EXPECT_THAT(system.closed, ElementsAre(handle(2)));
  EXPECT_EQ(state.handle, handle(1));
  // Still on Default as far as the thread knows: the same name again stays put.
  system.accept = true;
  EXPECT_EQ(step("Default", 3), "Default");
  EXPECT_THAT(system.closed, ElementsAre(handle(2), handle(3)));
}

TEST_F(Follow, AFailedFirstMoveLeavesTheThreadHoldingNothing) {
  system.accept = false;
  EXPECT_EQ(step("Default", 1), std::nullopt);
  // Nothing is held after a refused first move, so the next call with the same name moves and logs
  // as a first call does.
  EXPECT_FALSE(state.held);
  system.accept = true;
  std::string log;
  EXPECT_EQ(step("Default", 2, &log), "Default");
  EXPECT_THAT(log, HasSubstr("now on the 'Default' desktop"));
}

TEST_F(Follow, NamesBeyondTheBufferNeverMatchEachOther) {
  const std::string long_a = std::string(desktop::MAX_NAME_BYTES, 'x') + "a";
  const std::string long_b = std::string(desktop::MAX_NAME_BYTES, 'x') + "b";
  const std::string prefix(desktop::MAX_NAME_BYTES, 'x');
  // long_a and long_b differ only in the byte past MAX_NAME_BYTES, and prefix follows long_b, yet
  // each step attaches its handle, since a name that does not fit never matches the held one.
  step(long_a, 1);
  EXPECT_EQ(step(long_b, 2), long_b);
  EXPECT_EQ(step(prefix, 3), prefix);
  EXPECT_THAT(system.attached, ElementsAre(handle(1), handle(2), handle(3)));
  // The longest name that fits matches itself.
  step(prefix, 4);
  // prefix fits exactly, so after step 3 the same name matches itself and handle 4 brings no new
  // attach.
  EXPECT_THAT(system.attached, ElementsAre(handle(1), handle(2), handle(3)));
}

// Under wine the worker's threads other than the first start on the service's desktop, also named
// "Default", which they may not join: the input desktop is that one, and the move is refused.
class FollowInput : public Follow {
 protected:
  std::optional<std::string> step_input(std::string* log = nullptr) {
    CaptureStderr();
    auto result = desktop::follow_input(state, system);
    std::string written = GetCapturedStderr();
    if (log) *log = written;
    return result;
  }
};

TEST_F(FollowInput, AReachableInputDesktopIsFollowedAndTheStartDesktopLeftAlone) {
  system.input = desktop::Opened{"Default", handle(1)};
  system.start = desktop::Opened{"Default", handle(9)};
  EXPECT_EQ(step_input(), "Default");
  EXPECT_THAT(system.attached, ElementsAre(handle(1)));
  // With a reachable input desktop the start desktop is never opened, even though one is set.
  EXPECT_EQ(system.start_opened, 0);
}

TEST_F(FollowInput, AFreshThreadThatCannotJoinTheInputDesktopGoesToTheStartDesktopAndStays) {
  system.input = desktop::Opened{"Default", handle(1)};
  system.refused = handle(1);
  system.start = desktop::Opened{"Default", handle(2)};
  std::string log;
  EXPECT_EQ(step_input(&log), "Default");
  EXPECT_THAT(log, HasSubstr("now on the 'Default' desktop"));
  // The refused input handle 1 is attached and then closed; the start desktop's handle 2 is the
  // one held afterwards.
  EXPECT_THAT(system.attached, ElementsAre(handle(1), handle(2)));
  EXPECT_THAT(system.closed, ElementsAre(handle(1)));
  EXPECT_EQ(state.handle, handle(2));
  // The thread's input desktop is now the one it went to: same name, it stays, quietly.
  system.input = desktop::Opened{"Default", handle(3)};
  EXPECT_EQ(step_input(&log), "Default");
  EXPECT_EQ(log, "");
  EXPECT_THAT(system.closed, ElementsAre(handle(1), handle(3)));
  EXPECT_EQ(state.handle, handle(2));
}

TEST_F(FollowInput, AFreshThreadWithoutAnInputDesktopGoesToTheStartDesktop) {
  system.start = desktop::Opened{"Default", handle(2)};
  EXPECT_EQ(step_input(), "Default");
  EXPECT_EQ(state.handle, handle(2));
}

TEST_F(FollowInput, AThreadOnADesktopStaysThereWhenItCannotFollow) {
  system.input = desktop::Opened{"Default", handle(1)};
  step_input();
  system.start = desktop::Opened{"Default", handle(9)};
  system.input = desktop::Opened{"Winlogon", handle(2)};
  system.refused = handle(2);
  EXPECT_EQ(step_input(), std::nullopt);
  system.input.reset();
  EXPECT_EQ(step_input(), std::nullopt);
  // A thread already holding a desktop does not fall back: a refused input and an absent input
  // both return nullopt, leave handle 1 held and never open the start desktop.
  EXPECT_EQ(system.start_opened, 0);
  EXPECT_EQ(state.handle, handle(1));
}

TEST_F(FollowInput, WithoutAStartDesktopAFreshThreadHoldsNothing) {
  system.input = desktop::Opened{"Default", handle(1)};
  system.refused = handle(1);
  EXPECT_EQ(step_input(), std::nullopt);
  EXPECT_FALSE(state.held);
  // The refused input handle is still closed, and with no start desktop to fall back to the thread
  // holds nothing.
  EXPECT_THAT(system.closed, ElementsAre(handle(1)));
}

TEST(DesktopName, OnlyDefaultInAnyAsciiCaseIsTheNormalDesktop) {
  struct Row {
    const char* name;
    bool normal;
  } rows[] = {
      {"Default", true}, {"default", true},   {"DEFAULT", true}, {"Winlogon", false},
      {"", false},       {"Default ", false}, {"Defaul", false}, {"Screen-saver", false},
  };
  // Only the exact letters of Default match in any ASCII case; an empty name, a trailing space or
  // a shorter prefix does not.
  for (const Row& row : rows) EXPECT_EQ(desktop::is_normal_name(row.name), row.normal) << row.name;
}

}  // namespace
