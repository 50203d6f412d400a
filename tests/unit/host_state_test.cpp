// The shared host state and its operations: codes and lockouts, notices, activity, chat, the guide,
// the privacy watchdog's check, and the view built from it all under the one lock order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "backend/backend.h"
#include "settings/config.h"
#include "fake_privacy.h"
#include "log_capture.h"
#include "queued_viewer.h"
#include "state/operations.h"
#include "state/state.h"
#include "testenv.h"

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using Viewer = QueuedViewer;

class HostStateTest : public testing::Test {
 protected:
  testenv::TempFolder data;
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  std::shared_ptr<session::HostState> state =
      session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}});

  Viewer join(const std::string& name) {
    auto [outbox, queues] = conn::make_queues();
    auto id = hub::join(state->viewer_hub, std::move(outbox), name, "10.0.0.1", nullptr);
    if (!id) throw std::runtime_error("join refused");
    return Viewer{*id, std::move(queues.main)};
  }
  std::string code() { return *state->access_code.lock(); }
  std::optional<std::string> last_error() { return *state->last_error.lock(); }
};

TEST_F(HostStateTest, ANewStateStartsFromTheSettingsDefaults) {
  EXPECT_TRUE(state->allow_ai.load());
  EXPECT_FALSE(state->password_key.lock()->has_value());
  EXPECT_TRUE(std::regex_match(code(), std::regex("[0-9]{6}")));
  EXPECT_EQ(*state->server_status.lock(), ServerStatus{ServerStatus::Connecting{}});
}

TEST_F(HostStateTest, TheRepaintSlotKeepsTheFirstCallbackAndIsQuietWhenEmpty) {
  session::repaint(*state);  // nothing set: nothing happens
  int first = 0, second = 0;
  session::set_repaint(*state, [&] { ++first; });
  session::set_repaint(*state, [&] { ++second; });
  session::repaint(*state);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

// What the process waits for before it ends: the sessions' own ends, each counted until its place
// goes, not a time; the deadline only bounds the wait and leaves the count of those still alive.
TEST(LiveSessions, TheWaitEndsWithTheLastSessionOrAtTheDeadline) {
  session::LiveSessions live;
  EXPECT_EQ(live.wait_none(session::Clock::now()), 0u);
  std::optional<session::LiveSessions::Place> first{live.enter()};
  std::optional<session::LiveSessions::Place> second{live.enter()};
  EXPECT_EQ(live.wait_none(session::Clock::now() + 20ms), 2u);
  std::thread ending([&] {
    first.reset();
    second.reset();
  });
  EXPECT_EQ(live.wait_none(session::Clock::now() + 60s), 0u);
  ending.join();
}

TEST(MakeCode, AlwaysSixDigitsWithEveryDigitPossibleInEveryPlace) {
  std::array<std::array<bool, 10>, 6> seen{};
  const std::regex six_digits("[0-9]{6}");
  for (int i = 0; i < 2000; ++i) {
    const std::string code = session::make_code();
    ASSERT_TRUE(std::regex_match(code, six_digits)) << code;
    for (std::size_t p = 0; p < 6; ++p) seen[p][static_cast<std::size_t>(code[p] - '0')] = true;
  }
  for (const auto& place : seen)
    for (bool digit : place) EXPECT_TRUE(digit);
}

TEST_F(HostStateTest, TheFifthWrongCodeMakesANewCodeAndTheNoticeTheFourthNothing) {
  const std::string first = code();
  for (int i = 0; i < 4; ++i) session::note_wrong_code(*state);
  EXPECT_EQ(code(), first);
  EXPECT_EQ(last_error(), std::nullopt);
  session::note_wrong_code(*state);
  // The code itself changes (one draw in a million may repeat it), not only the count and the notice.
  EXPECT_NE(code(), first);
  EXPECT_EQ(state->wrong_codes.lock()->wrong, 0u);
  EXPECT_EQ(last_error(), "Several wrong access codes were tried. A new code was created.");
  // A new code from the window starts the count again.
  for (int i = 0; i < 4; ++i) session::note_wrong_code(*state);
  session::new_code(*state);
  EXPECT_EQ(state->wrong_codes.lock()->wrong, 0u);
}

TEST_F(HostStateTest, TheFifthWrongPasswordBlocksPasswordLoginsForFiveMinutesFalling) {
  const auto t0 = session::Clock::now();
  for (int i = 0; i < 4; ++i) session::note_wrong_password(*state, t0);
  EXPECT_EQ(session::password_lock_remaining(*state, t0), std::nullopt);
  CaptureStderr();
  session::note_wrong_password(*state, t0);
  EXPECT_THAT(GetCapturedStderr(),
              testing::HasSubstr("several wrong passwords: password logins blocked for 5 minutes"));
  EXPECT_EQ(last_error(), "Several wrong passwords were tried. Password logins are blocked for 5 minutes.");
  EXPECT_EQ(session::password_lock_remaining(*state, t0), std::chrono::seconds(300));
  EXPECT_EQ(session::password_lock_remaining(*state, t0 + 100s), std::chrono::seconds(200));
  EXPECT_EQ(session::password_lock_remaining(*state, t0 + 301s), std::nullopt);
  EXPECT_EQ(state->password_lock.lock()->wrong_passwords, 0u);
}

// A login counts against the lockout from its start; its verdict settles it: a wrong secret is
// counted in the same step, anything else only gives the place back.
TEST_F(HostStateTest, LoginsUnderTestAndWrongSecretsTogetherNeverPassFive) {
  const auto t0 = session::Clock::now();
  for (bool with_password : {false, true}) {
    SCOPED_TRACE(with_password);
    const std::string first = code();
    for (int i = 0; i < 4; ++i) {
      auto attempt = session::begin_login(*state, with_password, t0);
      ASSERT_TRUE(attempt);
      std::move(*attempt).wrong(t0);
    }
    ASSERT_TRUE(session::begin_login(*state, with_password, t0));  // proven right: nothing counted
    auto last = session::begin_login(*state, with_password, t0);
    ASSERT_TRUE(last);
    auto refused = session::begin_login(*state, with_password, t0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().blocked_for, std::nullopt);
    CaptureStderr();
    std::move(*last).wrong(t0);
    GetCapturedStderr();
    auto after = session::begin_login(*state, with_password, t0 + 1s);
    if (with_password) {
      ASSERT_FALSE(after);
      EXPECT_EQ(after.error().blocked_for, std::chrono::seconds(299));
    } else {
      EXPECT_NE(code(), first);
      EXPECT_TRUE(after);  // the new code gets five tries of its own
    }
  }
}

TEST_F(HostStateTest, SevenActivityLinesKeepTheLastFiveOldestFirst) {
  for (int i = 1; i <= 7; ++i) session::add_activity(*state, "line " + std::to_string(i));
  EXPECT_THAT(*state->activity.lock(), ElementsAre("line 3", "line 4", "line 5", "line 6", "line 7"));
}

TEST_F(HostStateTest, ViewerChatIsStoredCountedAndRelayedToTheOthers) {
  Viewer one = join("Ann"), two = join("Bob");
  one.take();
  two.take();
  int repaints = 0;
  session::set_repaint(*state, [&] { ++repaints; });
  session::viewer_chat(*state, two.id, "  hello  ");
  ASSERT_EQ(state->chat.lock()->lines.size(), 1u);
  EXPECT_EQ(state->chat.lock()->lines.front().from, "Bob");
  EXPECT_EQ(state->chat.lock()->lines.front().text, "hello");
  EXPECT_EQ(state->chat_unread.load(), 1u);
  EXPECT_EQ(repaints, 1);
  EXPECT_THAT(one.take(), ElementsAre(Message{Message::Chat{"Bob", "hello"}}));
  EXPECT_TRUE(two.take().empty());

  session::host_chat(*state, "hi all");
  EXPECT_EQ(state->chat_unread.load(), 1u);  // the host's own lines are never unread
  EXPECT_EQ(state->chat.lock()->lines.back().from, "You");
  EXPECT_EQ(one.take().size(), 1u);
  EXPECT_EQ(two.take().size(), 1u);
}

TEST_F(HostStateTest, AChatTextThatCleansToNothingChangesNothing) {
  Viewer one = join("Ann");
  one.take();
  for (const char* text : {"", "   ", "\n\t"}) {
    session::viewer_chat(*state, one.id, text);
    session::host_chat(*state, text);
  }
  EXPECT_TRUE(state->chat.lock()->lines.empty());
  EXPECT_EQ(state->chat.lock()->added, 0u);
  EXPECT_EQ(state->chat_unread.load(), 0u);
  EXPECT_TRUE(one.take().empty());
}

TEST_F(HostStateTest, TheChatKeepsItsNewestThousandLinesAndCountsEveryLine) {
  Viewer one = join("Ann");
  for (int i = 0; i < 1004; ++i) session::host_chat(*state, "line " + std::to_string(i));
  session::viewer_chat(*state, one.id, "line 1004");
  {
    auto chat = state->chat.lock();
    ASSERT_EQ(chat->lines.size(), session::CHAT_KEEP);
    EXPECT_EQ(chat->lines.front().text, "line 5");
    EXPECT_EQ(chat->lines.back().text, "line 1004");
    EXPECT_EQ(chat->added, 1005u);
  }
  const HostView view = backend::snapshot_view(*state);
  EXPECT_EQ(view.chat.size(), session::CHAT_KEEP);
  EXPECT_EQ(view.chat_added, 1005u);
}

TEST_F(HostStateTest, HidingTheGuideTellsItsOwnerAndWithoutAGuideSendsNothing) {
  Viewer one = join("Ann");
  one.take();
  session::hide_guide(*state);
  EXPECT_TRUE(one.take().empty());
  session::set_guide(*state, session::ShownGuide{one.id, GuideStep{1, 3, "Open the menu", "", std::nullopt}});
  EXPECT_TRUE(state->guide.lock()->has_value());
  session::hide_guide(*state);
  EXPECT_FALSE(state->guide.lock()->has_value());
  EXPECT_THAT(one.take(), ElementsAre(Message{Message::GuideHidden{}}));
}

TEST_F(HostStateTest, TurningAiOffClearsTheGuideTellsTheAssistantsSavesTheSettingAndRepaints) {
  Viewer one = join("Ann"), two = join("Bob");
  hub::set_ai(state->viewer_hub, one.id, "helper", {"screen"});
  session::set_guide(*state, session::ShownGuide{one.id, GuideStep{1, 1, "x", "", std::nullopt}});
  one.take();
  two.take();
  int repaints = 0;
  session::set_repaint(*state, [&] { ++repaints; });
  session::set_allow_ai(*state, false);
  EXPECT_FALSE(state->allow_ai.load());
  EXPECT_FALSE(state->guide.lock()->has_value());
  EXPECT_GE(repaints, 1);
  EXPECT_FALSE(config::load("host.json").allow_ai);
  // Only the viewer that uses an assistant is told, and its assistant is forgotten.
  EXPECT_THAT(one.take(), ElementsAre(Message{Message::AiAnswer{
                              false, "The customer doesn't allow AI assistants on this computer."}}));
  EXPECT_TRUE(two.take().empty());
  EXPECT_FALSE(hub::has_ai(state->viewer_hub, one.id));
}

TEST_F(HostStateTest, PrivacyEndsWhenItsOwnerLosesControlAndStaysWhileItKeepsIt) {
  Viewer one = join("Ann"), two = join("Bob");
  *state->privacy_owner.lock() = one.id;  // Ann joined first and has control
  one.take();
  two.take();
  session::end_privacy_if_owner_gone(state);
  EXPECT_EQ(*state->privacy_owner.lock(), one.id);
  EXPECT_TRUE(two.take().empty());

  hub::leave(state->viewer_hub, one.id);
  two.take();
  session::end_privacy_if_owner_gone(state);
  EXPECT_EQ(*state->privacy_owner.lock(), std::nullopt);
  EXPECT_THAT(two.take(), ElementsAre(Message{Message::PrivacyState{false, false, std::nullopt}}));
}

struct OwnerCase {
  const char* name;
  std::optional<std::uint32_t> before;  // 0 stands for the asking viewer
  privacy::Pair on_before;
  privacy::Pair wanted;
  bool black_fails;
  bool input_fails;
  privacy::Pair applied;
  bool owned;  // by the asking viewer afterwards; none otherwise
};

class PrivacyOwner : public HostStateTest, public testing::WithParamInterface<OwnerCase> {};

// Whatever is on after a request has the asking viewer as its owner, whether the request succeeded
// or not; nothing on leaves no owner.
TEST_P(PrivacyOwner, IsTheAskingViewerWhileAnythingIsOn) {
  const OwnerCase& row = GetParam();
  fake_privacy::Thread privacy;
  privacy.switches.set_on(row.on_before);
  privacy.switches.set_failing(row.black_fails, row.input_fails);
  Viewer ann = join("Ann");
  if (row.before) *state->privacy_owner.lock() = *row.before == 0 ? ann.id : *row.before;
  (void)session::set_privacy(*state, ann.id, row.wanted.black_screen, row.wanted.block_input,
                             privacy.controls());
  EXPECT_EQ(privacy.applied(), row.applied);
  EXPECT_EQ(*state->privacy_owner.lock(), row.owned ? std::optional(ann.id) : std::nullopt);
}

const OwnerCase OWNERS[] = {
    {"both_on", std::nullopt, {}, {true, true}, false, false, {true, true}, true},
    {"black_fails_input_blocked", std::nullopt, {}, {true, true}, true, false, {false, true}, true},
    {"input_fails_screen_black", std::nullopt, {}, {true, true}, false, true, {true, false}, true},
    {"both_fail", std::nullopt, {}, {true, true}, true, true, {}, false},
    {"both_fail_over_an_old_owner", 0, {}, {true, true}, true, true, {}, false},
    {"off", 0, {true, true}, {false, false}, false, false, {}, false},
    // A viewer that has left owned what is on: the controller's request takes it over.
    {"partial_over_a_gone_owner", 77, {false, true}, {true, true}, true, false, {false, true}, true},
};

INSTANTIATE_TEST_SUITE_P(Privacy, PrivacyOwner, testing::ValuesIn(OWNERS),
                         [](const auto& info) { return std::string(info.param.name); });

// A request that gave up waiting is still carried out later: nobody owns what it turned on, so the
// watchdog's check lifts it and tells the viewers.
TEST_F(HostStateTest, PrivacyThatCameOnAfterItsRequestGaveUpIsLiftedByTheWatchdog) {
  fake_privacy::Thread privacy;
  Viewer ann = join("Ann");
  privacy.switches.hold();
  EXPECT_EQ(session::set_privacy(*state, ann.id, true, true, privacy.controls(20ms)),
            std::unexpected(std::string(privacy::NO_RESPONSE)));
  EXPECT_EQ(*state->privacy_owner.lock(), std::nullopt);
  privacy.switches.release();
  ASSERT_TRUE(privacy.applied_becomes({true, true}));
  ann.take();

  testenv::LogCapture log;
  session::end_privacy_if_owner_gone(state, privacy.controls());
  EXPECT_EQ(privacy.switches.in_force(), privacy::Pair{});
  EXPECT_THAT(ann.take(), ElementsAre(Message{Message::PrivacyState{false, false, std::nullopt}}));
  EXPECT_THAT(log.messages(), ElementsAre("privacy mode ended (no viewer owned it)"));

  // Nothing on and nobody owning it: nothing to do.
  session::end_privacy_if_owner_gone(state, privacy.controls());
  EXPECT_EQ(privacy.switches.requests(), 2);
  EXPECT_TRUE(ann.take().empty());
}

// Ann left while owning privacy mode and the lift does not take: refused by the switches, or not
// answered in time. Nobody is told it ended while it is still on, and the owner stays, so the next
// check lifts it again; once the lift takes, the end is logged and told once.
TEST_F(HostStateTest, TheWatchdogTellsOnlyWhatReadsBackAfterTheLift) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "the lift fails" : "the lift does not answer in time");
    fake_privacy::Thread privacy;
    Viewer ann = join("Ann"), bob = join("Bob");
    ASSERT_TRUE(session::set_privacy(*state, ann.id, true, true, privacy.controls()));
    hub::leave(state->viewer_hub, ann.id);
    bob.take();
    if (answered) {
      privacy.switches.set_lift_failing(true);
    } else {
      privacy.switches.hold();
    }
    testenv::LogCapture log;
    EXPECT_EQ(session::end_privacy_if_owner_gone(state, privacy.controls(20ms)), session::PrivacyCheck::StillOn);
    EXPECT_EQ(privacy.applied(), (privacy::Pair{true, true}));
    EXPECT_EQ(*state->privacy_owner.lock(), ann.id);
    EXPECT_TRUE(bob.take().empty());

    privacy.switches.set_lift_failing(false);
    privacy.switches.release();
    ASSERT_TRUE(privacy.applied_becomes(answered ? privacy::Pair{true, true} : privacy::Pair{}));
    EXPECT_EQ(session::end_privacy_if_owner_gone(state, privacy.controls()), session::PrivacyCheck::Lifted);
    EXPECT_EQ(privacy.switches.in_force(), privacy::Pair{});
    EXPECT_EQ(*state->privacy_owner.lock(), std::nullopt);
    EXPECT_THAT(bob.take(), ElementsAre(Message{Message::PrivacyState{false, false, std::nullopt}}));
    EXPECT_EQ(session::end_privacy_if_owner_gone(state, privacy.controls()), session::PrivacyCheck::Kept);
    const std::string why(answered ? fake_privacy::LIFT_FAILED : privacy::NO_RESPONSE);
    EXPECT_THAT(log.messages(), ElementsAre("privacy mode is still on after the attempt to end it (" + why + ")",
                                            "privacy mode ended (the supporter left or gave up control)"));
    hub::leave(state->viewer_hub, bob.id);
  }
}

// The watchdog's pauses: the check interval, doubled after each lift in a row that left privacy
// mode on, up to the cap, and the interval again once a check did not fail.
TEST(PrivacyPause, GrowsWhileTheLiftFailsAndStartsOverAfter) {
  using session::PrivacyCheck;
  session::PrivacyPause pause;
  std::vector<std::chrono::milliseconds> waits;
  for (PrivacyCheck check : {PrivacyCheck::Kept, PrivacyCheck::StillOn, PrivacyCheck::StillOn,
                             PrivacyCheck::StillOn, PrivacyCheck::StillOn, PrivacyCheck::StillOn,
                             PrivacyCheck::StillOn, PrivacyCheck::StillOn, PrivacyCheck::StillOn,
                             PrivacyCheck::Lifted, PrivacyCheck::StillOn})
    waits.push_back(pause.after(check));
  EXPECT_THAT(waits, ElementsAre(500ms, 500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 500ms, 500ms));
}

// Ann left while owning privacy mode; Bob, now in control, asks for it while the check's lift is on
// its way: before the lift's turn (the lift steps back) or after it (the lift happened). Either way
// Bob stays the owner and nobody is told that privacy mode ended.
TEST_F(HostStateTest, TheWatchdogClearsTheOwnerOnlyWhenItIsStillTheOneItRead) {
  for (const bool before_the_lift : {true, false}) {
    SCOPED_TRACE(before_the_lift ? "claimed before the lift's turn" : "claimed after the lift");
    fake_privacy::Thread privacy;
    privacy.switches.set_on({true, true});
    Viewer ann = join("Ann"), bob = join("Bob");
    *state->privacy_owner.lock() = ann.id;
    hub::leave(state->viewer_hub, ann.id);
    ASSERT_TRUE(hub::is_controller(state->viewer_hub, bob.id));
    bob.take();
    privacy::Controls controls = privacy.controls();
    const auto lift = controls.set;
    controls.set = [&](bool black, bool block, privacy::StillWanted still_wanted) {
      if (before_the_lift) *state->privacy_owner.lock() = bob.id;
      auto outcome = lift(black, block, std::move(still_wanted));
      if (!before_the_lift) *state->privacy_owner.lock() = bob.id;
      return outcome;
    };
    session::end_privacy_if_owner_gone(state, controls);
    EXPECT_EQ(*state->privacy_owner.lock(), bob.id);
    EXPECT_EQ(privacy.switches.in_force(), before_the_lift ? (privacy::Pair{true, true}) : privacy::Pair{});
    EXPECT_TRUE(bob.take().empty());
    hub::leave(state->viewer_hub, bob.id);
  }
}

TEST_F(HostStateTest, TheViewCopiesEveryPartAndRoundsTheLockOutDown) {
  join("Ann");
  session::set_error(*state, "Something failed.");
  session::add_activity(*state, "older");
  session::add_activity(*state, "newest");
  session::host_chat(*state, "hello");
  *state->password_key.lock() = std::string(64, 'a');
  state->password_lock.lock()->blocked_until = session::Clock::now() + 299600ms;
  const HostView view = backend::snapshot_view(*state);
  EXPECT_EQ(view.device_id, "123456789");
  EXPECT_EQ(view.access_code, code());
  ASSERT_EQ(view.viewers.size(), 1u);
  EXPECT_EQ(view.viewers[0].name, "Ann");
  EXPECT_TRUE(view.viewers[0].controlling);
  EXPECT_EQ(view.last_error, "Something failed.");
  EXPECT_EQ(view.last_activity, "newest");
  ASSERT_EQ(view.chat.size(), 1u);
  EXPECT_TRUE(view.password_set);
  EXPECT_EQ(view.password_locked_secs, 299u);
  EXPECT_EQ(view.guide, std::nullopt);

  state->password_lock.lock()->blocked_until = session::Clock::now() - 1s;
  EXPECT_EQ(backend::snapshot_view(*state).password_locked_secs, std::nullopt);
}

// The view builder holds nine locks at once while sessions, the window and the watchdog change the
// state; with every lock taken in the one order this never deadlocks.
TEST_F(HostStateTest, ViewsBuiltWhileEveryOperationRunsNeverDeadlock) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  auto run = [&](auto body) {
    workers.emplace_back([&stop, body] {
      while (!stop.load()) body();
    });
  };
  for (int v = 0; v < 3; ++v) {
    run([this] {
      auto [outbox, queues] = conn::make_queues();
      if (auto id = hub::join(state->viewer_hub, std::move(outbox), "v", "a", nullptr)) {
        session::viewer_chat(*state, *id, "hi");
        session::set_guide(*state, session::ShownGuide{*id, GuideStep{}});
        hub::leave(state->viewer_hub, *id);
      }
    });
  }
  run([this] { session::note_wrong_code(*state); });
  run([this] { session::note_wrong_password(*state); });
  run([this] {
    session::add_activity(*state, "file");
    session::set_error(*state, "e");
    session::hide_guide(*state);
  });
  run([this] { session::end_privacy_if_owner_gone(state); });
  std::atomic<int> views{0};
  for (int w = 0; w < 2; ++w)
    run([&] {
      (void)backend::snapshot_view(*state);
      views.fetch_add(1);
    });
  CaptureStderr();
  // The churn runs a while; then the views must have got on, however slowly a loaded machine lets
  // them (a deadlock stops them for good).
  std::this_thread::sleep_for(1500ms);
  const bool views_got_on = testenv::eventually([&] { return views.load() > 10; }, 60s);
  stop.store(true);
  for (auto& worker : workers) worker.join();
  GetCapturedStderr();
  EXPECT_TRUE(views_got_on) << views.load() << " views built";
}

}  // namespace
