/*
 * Tests the viewer registry: join order, ids and the viewer limit, and how control is handed over,
 * requested, answered and withdrawn. It also covers the rate limits on relayed chat, audio and
 * control requests, and kicks that send a reason before cutting the socket. The AI and recording
 * log lines, closing the registry, and the snapshot rows are checked as well. Each test starts
 * from an empty Guarded<ViewerRegistry> in the fixture. Viewers are QueuedViewer values whose
 * take() empties their message queue, so expectations see only what arrived since the last take.
 */
#include "hub/hub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "audio/codec.h"
#include "audio/mixer.h"
#include "memory_pipe.h"
#include "queued_viewer.h"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Failures name the variant and the control state instead of dumping bytes.
static void PrintTo(const Message& message, std::ostream* out) {
  *out << "Message #" << message.value.index();
  // Only ControlState shows its fields, with a missing controller printed as "(none)"; every other
  // variant prints its index alone.
  if (auto* state = std::get_if<Message::ControlState>(&message.value)) {
    *out << " {" << state->you_control << ", " << state->controller.value_or("(none)") << ", "
         << state->viewers << "}";
  }
}

namespace {

using Viewer = QueuedViewer;

// Builds the ControlState a viewer is expected to receive: whether that viewer controls, the
// controller's name if any, and the viewer count.
Message control_state(bool you_control, std::optional<std::string> controller, std::uint32_t viewers) {
  return Message{Message::ControlState{you_control, std::move(controller), viewers}};
}

class Hub : public testing::Test {
 protected:
  // Joins a viewer whose socket is a duplicate of socket, or none; a refusal gives its text.
  std::expected<Viewer, std::string> try_join(const std::string& name, Stream* socket = nullptr,
                                              std::optional<std::string> addr = std::nullopt) {
    // The hub keeps the outbox; only the main queue is kept in the returned Viewer.
    auto [outbox, queues] = conn::make_queues();
    std::unique_ptr<Stream> duplicate;
    // The hub gets its own handle to the socket, so the test keeps the original to watch for the
    // shutdown.
    if (socket) duplicate = std::move(*socket->duplicate());
    auto id = hub::join(registry, std::move(outbox), name,
                        addr.value_or("10.0.0." + std::to_string(name.size())), std::move(duplicate));
    // A refused join passes the hub's refusal text on to the caller.
    if (!id) return std::unexpected(std::move(id.error()));
    return Viewer{*id, std::move(queues.main)};
  }
  Viewer join(const std::string& name, Stream* socket = nullptr) {
    auto viewer = try_join(name, socket);
    // Throws so a test that expects the join to succeed cannot go on with no viewer.
    if (!viewer) throw std::runtime_error("join refused");
    return std::move(*viewer);
  }
  // Joins the names in order and empties their queues.
  std::vector<Viewer> join_quietly(std::initializer_list<const char*> names) {
    std::vector<Viewer> viewers;
    for (const char* name : names) viewers.push_back(join(name));
    // Empties each queue after all have joined, dropping the control-state messages of every join.
    for (Viewer& v : viewers) v.take();
    return viewers;
  }
  std::optional<std::uint32_t> controller() { return registry.lock()->controller; }

  Guarded<ViewerRegistry> registry;
};

TEST_F(Hub, FirstViewerGetsIdOneAndControlLaterOnesSeeWhoHasIt) {
  // Ids start at 1, and the first viewer is handed control at once with a count of one.
  Viewer alice = join("alice");
  EXPECT_EQ(alice.id, 1u);
  EXPECT_THAT(alice.take(), testing::ElementsAre(control_state(true, "alice", 1)));

  Viewer bob = join("bob");
  EXPECT_EQ(bob.id, 2u);
  // Bob's arrival reaches the existing viewer too, because the count inside ControlState changed.
  EXPECT_THAT(alice.take(), testing::ElementsAre(control_state(true, "alice", 2)));
  EXPECT_THAT(bob.take(), testing::ElementsAre(control_state(false, "alice", 2)));
  EXPECT_TRUE(hub::is_controller(registry, alice.id));
  EXPECT_FALSE(hub::is_controller(registry, bob.id));
}

TEST_F(Hub, ControlPassesToTheEarliestRemainingViewerWhenTheControllerLeaves) {
  auto v = join_quietly({"alice", "bob", "carol"});
  CaptureStderr();
  // Alice (#1) held control; bob (#2) is the earliest remaining joiner, ahead of carol (#3).
  hub::leave(registry, v[0].id);
  std::string log = GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("viewer #1 left; 2 viewer(s) remain"));
  EXPECT_THAT(log, HasSubstr("control passed to viewer #2"));
  EXPECT_EQ(controller(), v[1].id);
  EXPECT_THAT(v[1].take(), testing::ElementsAre(control_state(true, "bob", 2)));
  EXPECT_THAT(v[2].take(), testing::ElementsAre(control_state(false, "bob", 2)));

  // A viewer without control leaving changes nothing but the count, which everyone hears.
  hub::leave(registry, v[2].id);
  EXPECT_EQ(controller(), v[1].id);
  EXPECT_THAT(v[1].take(), testing::ElementsAre(control_state(true, "bob", 1)));

  // The last viewer leaving leaves no controller, and the leaver itself is sent nothing.
  hub::leave(registry, v[1].id);
  EXPECT_EQ(controller(), std::nullopt);
  EXPECT_TRUE(v[1].take().empty());
}

TEST_F(Hub, LeavingTwiceOrUnknownStillLogsAndBroadcasts) {
  auto v = join_quietly({"alice"});
  CaptureStderr();
  // Id 42 was never registered, yet the leave is still logged with the real count and alice still
  // receives a ControlState.
  hub::leave(registry, 42);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("viewer #42 left; 1 viewer(s) remain"));
  EXPECT_THAT(v[0].take(), testing::ElementsAre(control_state(true, "alice", 1)));
}

TEST_F(Hub, IdsAreNeverReused) {
  // Ids come from a running counter: b's id 2 is not reused by c, which gets 3, and after everyone
  // leaves d still gets 4.
  Viewer a = join("a");
  Viewer b = join("b");
  hub::leave(registry, b.id);
  EXPECT_EQ(join("c").id, 3u);
  hub::leave(registry, a.id);
  hub::leave(registry, 3);
  EXPECT_EQ(hub::count(registry), 0u);
  EXPECT_EQ(join("d").id, 4u);
}

TEST_F(Hub, ARequestForFreeControlIsGrantedAtOnce) {
  auto v = join_quietly({"alice", "bob"});
  // Giving up control leaves nobody in control; bob hears of it with an empty controller.
  hub::give_up_control(registry, v[0].id);
  EXPECT_THAT(v[1].take(), testing::ElementsAre(control_state(false, std::nullopt, 2)));
  EXPECT_EQ(controller(), std::nullopt);

  CaptureStderr();
  // With nobody in control, the request is granted immediately instead of being forwarded.
  hub::request_control(registry, v[1].id);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("viewer #2 took control (nobody had it)"));
  EXPECT_EQ(controller(), v[1].id);
  EXPECT_THAT(v[0].take(), testing::ElementsAre(control_state(false, std::nullopt, 2),  // the give-up
                                                control_state(false, "bob", 2)));
  EXPECT_THAT(v[1].take(), testing::ElementsAre(control_state(true, "bob", 2)));
}

TEST_F(Hub, ARequestIsForwardedToTheControllerAndAnswered) {
  auto v = join_quietly({"alice", "bob", "carol"});
  CaptureStderr();
  // The request goes only to the controller, as ControlRequested carrying bob's id and name; the
  // requester is sent nothing.
  hub::request_control(registry, v[1].id);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("viewer #2 'bob' requests control from #1"));
  EXPECT_THAT(v[0].take(), testing::ElementsAre(Message{Message::ControlRequested{2, "bob"}}));
  EXPECT_TRUE(v[1].take().empty());

  // Only the controller's answer counts.
  hub::answer_request(registry, v[2].id, v[1].id, true);
  EXPECT_EQ(controller(), v[0].id);

  hub::answer_request(registry, v[0].id, v[1].id, true);
  EXPECT_EQ(controller(), v[1].id);
  // All three hear the new controller, each with a count of three.
  EXPECT_THAT(v[0].take(), testing::ElementsAre(control_state(false, "bob", 3)));
  EXPECT_THAT(v[1].take(), testing::ElementsAre(control_state(true, "bob", 3)));
  EXPECT_THAT(v[2].take(), testing::ElementsAre(control_state(false, "bob", 3)));

  // The earlier controller answering again is no longer the controller.
  hub::answer_request(registry, v[0].id, v[2].id, true);
  EXPECT_EQ(controller(), v[1].id);
  // No queue holds anything, so the two ignored answers sent no messages either.
  for (Viewer& viewer : v) EXPECT_TRUE(viewer.take().empty());
}

TEST_F(Hub, ADeclinedRequesterHearsWhoDeclinedAndControlStays) {
  auto v = join_quietly({"alice", "bob"});
  hub::request_control(registry, v[1].id);
  v[0].take();
  CaptureStderr();
  // A refusal tells the requester the name of the viewer who declined and leaves alice in control.
  hub::answer_request(registry, v[0].id, v[1].id, false);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("viewer #1 declined #2's request"));
  EXPECT_THAT(v[1].take(), testing::ElementsAre(Message{Message::ControlDeclined{"alice"}}));
  EXPECT_TRUE(v[0].take().empty());
  EXPECT_EQ(controller(), v[0].id);

  // An answer about a requester that has gone does nothing.
  hub::leave(registry, v[1].id);
  v[0].take();
  // Bob has left, so even an approval from the controller does not move control.
  hub::answer_request(registry, v[0].id, v[1].id, true);
  EXPECT_EQ(controller(), v[0].id);
  EXPECT_TRUE(v[0].take().empty());
}

TEST_F(Hub, AWithdrawalReachesTheControllerOnlyFromAnotherViewer) {
  auto v = join_quietly({"alice", "bob"});
  hub::request_control(registry, v[1].id);
  v[0].take();
  CaptureStderr();
  // The withdrawal is logged and forwarded to the controller with the requester's id.
  hub::withdraw_request(registry, v[1].id);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("viewer #2 withdrew its request for control"));
  EXPECT_THAT(v[0].take(), testing::ElementsAre(Message{Message::ControlWithdrawn{2}}));

  hub::withdraw_request(registry, v[0].id);  // the controller itself
  hub::give_up_control(registry, v[1].id);   // not the controller: nothing
  EXPECT_EQ(controller(), v[0].id);
  hub::give_up_control(registry, v[0].id);
  v[0].take();
  v[1].take();
  hub::withdraw_request(registry, v[1].id);  // nobody has control
  for (Viewer& viewer : v) EXPECT_TRUE(viewer.take().empty());
}

// Nothing is kept of a request: Carol asks, something happens (or nothing), Carol asks again a few
// seconds later, and the controller of that moment hears of it again.
struct AskAgain {
  const char* what;
  // Runs after Carol's first request and before her second one.
  std::function<void(Guarded<ViewerRegistry>&, const std::vector<QueuedViewer>&)> between;
};

void PrintTo(const AskAgain& row, std::ostream* out) { *out << row.what; }

class HubAskAgain : public Hub, public testing::WithParamInterface<AskAgain> {};

TEST_P(HubAskAgain, PassesEveryRequestOn) {
  auto v = join_quietly({"alice", "bob", "carol"});
  const auto t0 = hub::Clock::now();
  // Carol (#3) asks at t0; the case's step then runs, and all queues are emptied.
  hub::request_control(registry, v[2].id, t0);
  GetParam().between(registry, v);
  for (Viewer& viewer : v) viewer.take();
  // Four seconds after t0; in every case this second request must reach whoever controls at that
  // moment.
  hub::request_control(registry, v[2].id, t0 + std::chrono::seconds(4));
  // Each case leaves somebody in control: alice, or bob after the handover or after alice leaves.
  const auto controller_id = *registry.lock()->controller;
  for (Viewer& viewer : v) {
    std::size_t requests = 0;
    for (const Message& message : viewer.take()) {
      const auto* asked = std::get_if<Message::ControlRequested>(&message.value);
      // Each ControlRequested naming carol adds one; a true comparison counts as 1.
      requests += asked && asked->viewer == v[2].id;
    }
    // Exactly one copy goes to the current controller and none to anyone else.
    EXPECT_EQ(requests, viewer.id == controller_id ? 1u : 0u) << "viewer #" << viewer.id;
  }
}

using Viewers = const std::vector<QueuedViewer>&;
// The case's what doubles as the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, HubAskAgain,
    testing::Values(AskAgain{"unanswered", [](auto&, Viewers) {}},
                    AskAgain{"declined",
                             [](auto& r, Viewers v) { hub::answer_request(r, v[0].id, v[2].id, false); }},
                    AskAgain{"withdrawn", [](auto& r, Viewers v) { hub::withdraw_request(r, v[2].id); }},
                    AskAgain{"control_given_to_another",
                             [](auto& r, Viewers v) { hub::answer_request(r, v[0].id, v[1].id, true); }},
                    AskAgain{"controller_left", [](auto& r, Viewers v) { hub::leave(r, v[0].id); }}),
    [](const auto& info) { return info.param.what; });

// Asking and withdrawing in a loop passes on no more than a person would, both counted together.
TEST_F(Hub, AskingAndWithdrawingInALoopIsHeardAtAPersonsPace) {
  auto v = join_quietly({"alice", "bob"});
  const auto t0 = hub::Clock::now();
  auto ask_and_withdraw = [&](hub::Clock::time_point at, int times) {
    for (int i = 0; i < times; ++i) {
      // Bob asks and withdraws 1000 times at the same instant, so only the rate limit decides how
      // much gets through.
      hub::request_control(registry, v[1].id, at);
      hub::withdraw_request(registry, v[1].id, at);
    }
    std::size_t passed = 0;
    for (const Message& message : v[0].take())
      passed += std::holds_alternative<Message::ControlRequested>(message.value) ||
                std::holds_alternative<Message::ControlWithdrawn>(message.value);
    return passed;
  };
  // At one instant, only the burst passes, however many pairs are sent.
  EXPECT_EQ(ask_and_withdraw(t0, 1000), hub::CONTROL_ASKS.burst);
  // One interval later, exactly one more message passes, not a fresh burst.
  EXPECT_EQ(ask_and_withdraw(t0 + hub::CONTROL_ASKS.interval, 1000), 1u);
}

// One viewer's flood reaches the others no faster than the rate of its kind; another viewer's
// allowance and the host's own lines are untouched.
struct Flood {
  const char* what;
  hub::Rate rate;
  std::function<void(Guarded<ViewerRegistry>&, std::uint32_t from, hub::Clock::time_point)> relay;
};

void PrintTo(const Flood& row, std::ostream* out) { *out << row.what; }

class HubRelayFlood : public Hub, public testing::WithParamInterface<Flood> {};

TEST_P(HubRelayFlood, PassesOnABurstThenOnePerInterval) {
  const Flood& flood = GetParam();
  auto v = join_quietly({"alice", "bob", "carol"});
  const auto t0 = hub::Clock::now();
  auto relay = [&](std::uint32_t from, hub::Clock::time_point at, int times) {
    for (int i = 0; i < times; ++i) flood.relay(registry, from, at);
  };
  // Bob floods at t0; only the burst gets through to each other viewer.
  relay(v[1].id, t0, 1000);
  // Half an interval later nothing more is allowed.
  relay(v[1].id, t0 + flood.rate.interval / 2, 10);  // within the interval: nothing more
  // A full interval later, one more is allowed.
  relay(v[1].id, t0 + flood.rate.interval, 10);
  // Carol's own allowance is untouched by bob's flood, so her single message passes.
  relay(v[2].id, t0, 1);
  // Id 0 is the host, whose 1000 messages are not limited.
  relay(0, t0, 1000);
  const std::size_t burst = flood.rate.burst;
  // With burst B, alice gets B + 1 from bob, 1 from carol and 1000 from the host; e.g. B = 5 gives
  // 1007.
  EXPECT_EQ(v[0].take().size(), burst + 1 + 1 + 1000);
  // Bob hears carol's 1 and the host's 1000, never his own messages.
  EXPECT_EQ(v[1].take().size(), 1 + 1000u);
  // Carol hears bob's B + 1 and the host's 1000.
  EXPECT_EQ(v[2].take().size(), burst + 1 + 1000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HubRelayFlood,
                         testing::Values(Flood{"audio", hub::AUDIO_RELAY,
                                               [](auto& r, std::uint32_t from, auto at) {
                                                 const std::array<std::uint8_t, 3> packet{7, 8, 9};
                                                 hub::relay_audio(r, from, packet, at);
                                               }},
                                         Flood{"chat", hub::CHAT_RELAY,
                                               [](auto& r, std::uint32_t from, auto at) {
                                                 hub::relay_chat(r, from, "x", "hi", at);
                                               }}),
                         [](const auto& info) { return info.param.what; });

// A voice whose sound card runs 1 % fast, for half an hour, reaches the others whole: with and
// without the network holding its packets back now and then for as long as a jitter buffer keeps.
struct Talker {
  const char* what;
  std::chrono::milliseconds stall;  // every minute, the packets of this long arrive together at its end
};

void PrintTo(const Talker& row, std::ostream* out) { *out << row.what; }

class HubVoice : public Hub, public testing::WithParamInterface<Talker> {};

TEST_P(HubVoice, AFastSoundCardLosesNothing) {
  using std::chrono::nanoseconds;
  auto v = join_quietly({"alice", "bob"});
  const auto t0 = hub::Clock::now();
  // 20 ms scaled by 100/101 runs 1 % fast: 19,801,980 ns per packet, giving 90,900 packets in 30
  // minutes instead of 90,000.
  const nanoseconds period = std::chrono::milliseconds(20) * 100 / 101;
  const nanoseconds minute = std::chrono::minutes(1);
  const std::array<std::uint8_t, 3> packet{7, 8, 9};
  // The packet count comes from integer division of 30 minutes by the period.
  const auto packets = static_cast<std::size_t>(std::chrono::minutes(30) / period);
  std::size_t heard = 0;
  for (std::size_t i = 0; i < packets; ++i) {
    nanoseconds made = period * static_cast<std::int64_t>(i);
    // How far into its minute the packet was made.
    const nanoseconds into_minute = made % minute;
    // Packets made within the first stall of a minute are moved to the stall's end, so they all
    // arrive together; a packet made 5 ms into the minute arrives at stall.
    if (into_minute < GetParam().stall) made += GetParam().stall - into_minute;
    hub::relay_audio(registry, v[1].id, packet, t0 + made);
    // Empties alice's queue every thousand packets, adding what arrived to the total.
    if (i % 1000 == 999) heard += v[0].take().size();
  }
  heard += v[0].take().size();
  // Every packet bob sent must reach alice: the rate limit must let a fast sound card and the
  // bunched arrivals through in full.
  EXPECT_EQ(heard, packets);
}

INSTANTIATE_TEST_SUITE_P(Talkers, HubVoice,
                         testing::Values(Talker{"steady", std::chrono::milliseconds(0)},
                                         Talker{"held_back_every_minute",
                                                std::chrono::milliseconds(audio::JITTER_MAX_SAMPLES * 1000 /
                                                                          audio::AUDIO_SAMPLE_RATE)}),
                         [](const auto& info) { return info.param.what; });

TEST_F(Hub, RelaysReachEveryViewerButTheirAuthor) {
  auto v = join_quietly({"alice", "bob", "carol"});
  // Chat reaches everyone except its author, bob.
  hub::relay_chat(registry, v[1].id, "bob", "hello");
  const Message chat{Message::Chat{"bob", "hello"}};
  EXPECT_THAT(v[0].take(), testing::ElementsAre(chat));
  EXPECT_TRUE(v[1].take().empty());
  EXPECT_THAT(v[2].take(), testing::ElementsAre(chat));

  const std::array<std::uint8_t, 3> packet{7, 8, 9};
  hub::relay_audio(registry, v[2].id, packet);
  // An audio message names its author's id as the source, 3 for carol.
  const Message audio{Message::Audio{3, {7, 8, 9}}};
  EXPECT_THAT(v[0].take(), testing::ElementsAre(audio));
  EXPECT_THAT(v[1].take(), testing::ElementsAre(audio));
  EXPECT_TRUE(v[2].take().empty());

  // Id 0 is the host itself, which every viewer hears.
  hub::relay_chat(registry, 0, "Host (pc)", "hi all");
  hub::relay_audio(registry, 0, packet);
  for (Viewer& viewer : v) {
    EXPECT_THAT(viewer.take(), testing::ElementsAre(Message{Message::Chat{"Host (pc)", "hi all"}},
                                                    Message{Message::Audio{0, {7, 8, 9}}}));
  }
}

TEST_F(Hub, BroadcastReachesAllAndSendToOnlyARegisteredViewer) {
  auto v = join_quietly({"alice", "bob"});
  // A broadcast goes to every viewer; send_to reaches only the named viewer.
  const Message notice{Message::RemoteNotice{"note"}};
  hub::broadcast(registry, notice);
  hub::send_to(registry, v[1].id, Message{Message::GuideHidden{}});
  // Id 9 is not registered, so this message goes nowhere and no queue shows it.
  hub::send_to(registry, 9, Message{Message::GuideHidden{}});
  EXPECT_THAT(v[0].take(), testing::ElementsAre(notice));
  EXPECT_THAT(v[1].take(), testing::ElementsAre(notice, Message{Message::GuideHidden{}}));
}

TEST_F(Hub, AViewerWhoseQueueIsGoneStaysRegisteredAndOthersStillHear) {
  auto v = join_quietly({"alice", "bob"});
  // Assigning destroys the receiver that alice's outbox in the hub feeds, so every send to alice
  // now fails.
  v[0].main = channel::make<Message>().second;  // its sender thread ended: the old queue is broken
  hub::broadcast(registry, Message{Message::GuideHidden{}});
  // A failed send does not unregister alice, and bob still receives the broadcast.
  EXPECT_EQ(hub::count(registry), 2u);
  EXPECT_THAT(v[1].take(), testing::ElementsAre(Message{Message::GuideHidden{}}));
}

TEST_F(Hub, AiProviderChangesAreLoggedOnlyWhenTheyChange) {
  struct Row {
    std::optional<std::string> before;
    std::optional<std::string> after;
    // Null means the change must log no line mentioning an AI assistant.
    const char* line;  // nullptr: no line
  } rows[] = {
      {std::nullopt, "Aide", "viewer #1 uses an AI assistant (Aide)"},
      {"Aide", "Other", "viewer #1 uses an AI assistant (Other)"},
      {"Aide", std::nullopt, "viewer #1: AI assistant off"},
      {"Aide", "Aide", nullptr},
      {std::nullopt, std::nullopt, nullptr},
  };
  for (const Row& row : rows) {
    // Each row starts from a fresh registry, so alice is #1 and no earlier row's log can match.
    Guarded<ViewerRegistry> fresh;
    auto [outbox, queues] = conn::make_queues();
    std::uint32_t id = *hub::join(fresh, outbox, "alice", "addr", nullptr);
    // Sets the row's starting state before stderr is captured, so only the change under test is
    // logged.
    hub::set_ai(fresh, id, row.before, {"screen"});
    CaptureStderr();
    hub::set_ai(fresh, id, row.after, {"chat", "screen"});
    std::string log = GetCapturedStderr();
    if (row.line) {
      EXPECT_THAT(log, HasSubstr(row.line));
    } else {
      EXPECT_THAT(log, Not(HasSubstr("AI assistant")));
    }
    EXPECT_EQ(hub::has_ai(fresh, id), row.after.has_value());
    // The list of uses is replaced on every call, even when the provider stays the same or is
    // cleared.
    EXPECT_EQ(hub::snapshot(fresh).at(0).ai_uses, (std::vector<std::string>{"chat", "screen"}));
  }
  // An id the registry never had reports no assistant.
  EXPECT_FALSE(hub::has_ai(registry, 1));  // not registered
}

TEST_F(Hub, NotifyingAiUsersReachesOnlyViewersWithAnAssistantAndForgetsIt) {
  auto v = join_quietly({"alice", "bob"});
  hub::set_ai(registry, v[1].id, "Aide", {"screen"});
  // Only bob has an assistant, so only bob is told; afterwards no row has a provider or any uses.
  hub::notify_ai_users(registry, "not allowed");
  EXPECT_TRUE(v[0].take().empty());
  EXPECT_THAT(v[1].take(), testing::ElementsAre(Message{Message::AiAnswer{false, "not allowed"}}));
  for (const ViewerRow& row : hub::snapshot(registry)) {
    EXPECT_EQ(row.ai, std::nullopt);
    EXPECT_TRUE(row.ai_uses.empty());
  }
  // The assistant was forgotten by the first notice, so a second notice reaches nobody.
  hub::notify_ai_users(registry, "again");
  EXPECT_TRUE(v[1].take().empty());
}

TEST_F(Hub, RecordingIsLoggedOnChangeOnly) {
  auto v = join_quietly({"alice"});
  CaptureStderr();
  // Alice is already not recording, so this call logs nothing.
  hub::set_recording(registry, v[0].id, false);
  hub::set_recording(registry, v[0].id, true);
  hub::set_recording(registry, v[0].id, true);
  // Id 7 is not registered, so this call logs nothing and changes nothing.
  hub::set_recording(registry, 7, true);
  hub::set_recording(registry, v[0].id, false);
  std::string log = GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("viewer #1 started recording the session"));
  EXPECT_THAT(log, HasSubstr("viewer #1 stopped recording the session"));
  // Exactly two lines: one start and one stop; the repeated start and the unknown id added none.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_FALSE(hub::snapshot(registry).at(0).recording);
}

// The peer's end of a kicked viewer's connection: reading blocks until the host side shuts it down.
struct KickedConnection {
  // The host end goes to the hub as the viewer's socket; the test reads and writes the peer end.
  KickedConnection() { std::tie(host, peer) = memory_pipe::make_pair(); }
  // Time from start until the peer reads the end of the stream.
  std::chrono::milliseconds wait_for_shutdown(hub::Clock::time_point start) {
    std::array<std::uint8_t, 1> byte{};
    // A read of zero bytes is the end of the stream, which comes only when the host side is shut
    // down.
    auto read = peer->read_some(byte);
    EXPECT_TRUE(read.has_value() && *read == 0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(hub::Clock::now() - start);
  }
  bool still_open() {
    const std::array<std::uint8_t, 1> byte{1};
    // A write that succeeds means the connection has not been cut yet.
    return peer->write_some(byte).has_value();
  }
  std::unique_ptr<Stream> host;
  std::unique_ptr<Stream> peer;
};

TEST_F(Hub, AKickSendsTheReasonAndCutsTheConnectionHalfASecondLater) {
  KickedConnection connection;
  join_quietly({"alice"});
  Viewer bob = join("bob", connection.host.get());
  bob.take();

  CaptureStderr();
  const auto start = hub::Clock::now();
  hub::kick(registry, bob.id);
  // The caller does not wait for the cut, and the lock is free meanwhile.
  EXPECT_TRUE(connection.still_open());
  EXPECT_EQ(hub::count(registry), 2u);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("host disconnects viewer #2"));
  // The reason arrives as a Disconnect message before the socket is cut.
  EXPECT_THAT(bob.take(), testing::ElementsAre(Message{Message::Disconnect{"The host ended your session."}}));

  // 450 ms leaves slack below the half second for a coarse clock.
  EXPECT_GE(connection.wait_for_shutdown(start), 450ms);
  // The viewer stays registered until its session notices and leaves.
  EXPECT_EQ(hub::count(registry), 2u);
}

TEST_F(Hub, KickingAnUnknownViewerDoesNothing) {
  auto v = join_quietly({"alice"});
  CaptureStderr();
  // Id 5 was never registered: no log line and no message.
  hub::kick(registry, 5);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(v[0].take().empty());
}

TEST_F(Hub, KickAllReachesEveryViewerAndLogsEvenWithNone) {
  CaptureStderr();
  // With no viewers at all, the kick is still logged.
  hub::kick_all(registry);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("host disconnects all viewers"));

  KickedConnection first;
  KickedConnection second;
  Viewer a = join("alice", first.host.get());
  Viewer b = join("bob", second.host.get());
  Viewer c = join("carol");  // no socket to cut: the message still goes
  a.take();
  b.take();
  c.take();
  const auto start = hub::Clock::now();
  // All three get the Disconnect message; the two with sockets also have them cut about half a
  // second later.
  hub::kick_all(registry);
  const Message bye{Message::Disconnect{"The host ended the session."}};
  for (Viewer* viewer : {&a, &b, &c}) EXPECT_THAT(viewer->take(), testing::ElementsAre(bye));
  EXPECT_GE(first.wait_for_shutdown(start), 450ms);
  EXPECT_GE(second.wait_for_shutdown(start), 450ms);
}

TEST_F(Hub, ASixthJoinIsRefusedAndChangesNothing) {
  // Below the limit there is no refusal text.
  EXPECT_EQ(hub::refusal(registry), std::nullopt);
  auto v = join_quietly({"a", "b", "c", "d", "e"});
  const std::string full = "The remote computer already has 5 viewers connected.";
  EXPECT_EQ(hub::refusal(registry), full);
  auto refused = try_join("f");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), full);
  // The refused sixth join leaves the count at the limit and sends the five others nothing.
  EXPECT_EQ(hub::count(registry), hub::MAX_VIEWERS);
  for (Viewer& viewer : v) EXPECT_TRUE(viewer.take().empty());
  // A refused join uses up no id.
  hub::leave(registry, v[4].id);
  // The refused join used up no id: after #1 to #5, the next join gets 6.
  EXPECT_EQ(join("g").id, 6u);
}

// A closed registry (the process handed its ID over) ends every session at once and refuses every
// later join, also one whose session was welcomed before the close.
TEST_F(Hub, AClosedRegistryEndsEverySessionAndAdmitsNobody) {
  KickedConnection connection;
  Viewer alice = join("alice", connection.host.get());
  alice.take();
  CaptureStderr();
  const auto start = hub::Clock::now();
  // Closing disconnects everyone like kick_all and, from then on, refuses every join.
  hub::close(registry);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("host disconnects all viewers and admits no more"));
  EXPECT_THAT(alice.take(),
              testing::ElementsAre(Message{Message::Disconnect{"The host ended the session."}}));
  EXPECT_GE(connection.wait_for_shutdown(start), 450ms);

  const std::string handed_over =
      "Quorvane Host is restarting on the remote computer. Please connect again in a moment.";
  EXPECT_EQ(hub::refusal(registry), handed_over);
  // Alice's session leaving still empties the registry; bob's later join is refused with the
  // restart text.
  hub::leave(registry, alice.id);
  auto refused = try_join("bob");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), handed_over);
  EXPECT_EQ(hub::count(registry), 0u);
}

TEST_F(Hub, AViewersNameAddressAndAssistantCannotForgeLogLines) {
  CaptureStderr();
  // Line breaks inside a name, an assistant name or an address are written escaped, as \n and \r,
  // so they cannot start a new log line.
  auto v = join("Ann\n[2026-01-01 00:00:00.000 UTC] CRASH [main] forged");
  hub::set_ai(registry, v.id, "Aide\r\nx", {});
  ASSERT_TRUE(try_join("Bob", nullptr, "10.0.0.2:1\n[1999-01-02 00:00:00.000 UTC] CRASH [main] forged"));
  const std::string log = GetCapturedStderr();
  EXPECT_THAT(log, Not(HasSubstr("\n[2026-01-01")));
  EXPECT_THAT(log, Not(HasSubstr("\n[1999-01-02")));
  EXPECT_THAT(log, HasSubstr("Ann\\n[2026-01-01"));
  EXPECT_THAT(log, HasSubstr("(Aide\\r\\nx)"));
  EXPECT_THAT(log, HasSubstr("(10.0.0.2:1\\n[1999-01-02"));
}

TEST_F(Hub, RacingJoinsNeverMakeMoreThanFive) {
  // Every round starts with four viewers; two sessions that both saw room join at the same moment.
  for (int round = 0; round < 100; ++round) {
    Guarded<ViewerRegistry> fresh;
    // Four filler viewers; their queue receivers are dropped at once, and the join results are
    // ignored.
    for (int i = 0; i < 4; ++i) hub::join(fresh, conn::make_queues().first, "x", "addr", nullptr);
    // A spinning start line: libstdc++'s std::latch waits through its atomic-wait table, which
    // once missed a wake-up under wine and hung the test.
    std::atomic<int> ready{0};
    std::array<bool, 2> joined{};
    // Each racer counts itself in and spins until both have arrived, so the two joins start
    // together.
    auto racer = [&](std::size_t slot) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      joined[slot] = hub::join(fresh, conn::make_queues().first, "y", "addr", nullptr).has_value();
    };
    std::thread one(racer, 0);
    std::thread two(racer, 1);
    one.join();
    two.join();
    // Exactly one of the two joins for the single free place may succeed.
    ASSERT_EQ(joined[0] + joined[1], 1) << "round " << round;
    ASSERT_EQ(hub::count(fresh), hub::MAX_VIEWERS);
  }
}

TEST_F(Hub, SnapshotRowsFollowJoinOrderAndMapToViews) {
  auto v = join_quietly({"alice", "bob"});
  hub::set_ai(registry, v[1].id, "Aide", {"screen"});
  hub::set_recording(registry, v[1].id, true);
  auto rows = hub::snapshot(registry);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 1u);
  EXPECT_TRUE(rows[0].controlling);
  EXPECT_FALSE(rows[1].controlling);

  const ViewerView view = hub::to_viewer_view(rows[1], rows[1].joined_at + 2999ms);
  EXPECT_EQ(view, (ViewerView{2, "bob", "10.0.0.3", 2, false, "Aide", {"screen"}, true}));
  EXPECT_EQ(hub::to_viewer_view(rows[0], rows[0].joined_at).since_secs, 0u);
  EXPECT_EQ(hub::name_of(registry, 2), "bob");
  // An unknown id gives an empty name.
  EXPECT_EQ(hub::name_of(registry, 3), "");
}

}  // namespace
