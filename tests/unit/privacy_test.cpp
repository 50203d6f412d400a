/*
 * Checks the privacy module, which turns a black screen and input blocking on or off. serve
 * carries out one request against a set of switches, answers on the request's reply channel and
 * records the resulting Pair in a guarded value. request_through sends a request over a guarded
 * sender and waits a bounded time for the answer. set and state go through the process's own
 * privacy thread. Fake switches can fail either switch, or hold a request so the thread looks
 * busy.
 */
#include "privacy/privacy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_privacy.h"

using namespace std::chrono_literals;

namespace {

using privacy::Outcome;
using privacy::Pair;

// Builds the error form of Outcome from one of privacy's message texts, so expected replies
// compare equal to what serve or request_through return.
Outcome failure(std::string_view text) { return std::unexpected(std::string(text)); }

// One serve scenario: before is what is on at the start, wanted is the request, and the two fail
// flags make the fake refuse that switch.
struct ServeCase {
  const char* name;
  Pair before;
  Pair wanted;
  bool black_fails;
  bool input_fails;
  Outcome reply;
  Pair applied;  // what is really on afterwards
  // Returned by the request's callback, so false stands for a request whose reason is gone by the
  // time it is served.
  bool still_wanted = true;
};

class ServeTest : public testing::TestWithParam<ServeCase> {};

TEST_P(ServeTest, RepliesAndRecordsWhatIsInForce) {
  const ServeCase& row = GetParam();
  fake_privacy::Switches switches;
  switches.set_on(row.before);
  switches.set_failing(row.black_fails, row.input_fails);
  // The record starts equal to the switches' real state, as it would on a running thread.
  Guarded<Pair> applied(row.before);
  // try_recv below reads without waiting, so serve must have sent its reply before it returns.
  auto [reply, answer] = channel::make<Outcome>();
  int asked = 0;

  privacy::serve({std::move(reply), row.wanted.black_screen, row.wanted.block_input,
                  [&] {
                    ++asked;
                    return row.still_wanted;
                  }},
                 switches, applied);

  EXPECT_EQ(answer.try_recv(), row.reply);
  // The record and the fake's own state must agree, including after partial failures such as
  // {false, true}.
  EXPECT_EQ(*applied.lock(), row.applied);
  EXPECT_EQ(switches.in_force(), row.applied);
  // The callback is asked exactly once, both when the request goes ahead and when it is dropped.
  EXPECT_EQ(asked, 1);
}

ServeCase serve_case(const char* name, Pair before, Pair wanted, bool black_fails, bool input_fails,
                     Outcome reply, Pair applied, bool still_wanted = true) {
  return {name, before, wanted, black_fails, input_fails, std::move(reply), applied, still_wanted};
}

// A partial failure is recorded as what it left on, so a later "both off" can always be aimed at it.
const ServeCase SERVES[] = {
    serve_case("both_on", {}, {true, true}, false, false, {}, {true, true}),
    serve_case("black_fails_input_stays_blocked", {}, {true, true}, true, false,
               failure(privacy::BLACK_SCREEN_FAILED), {false, true}),
    serve_case("input_fails_screen_stays_black", {}, {true, true}, false, true,
               failure(privacy::BLOCK_INPUT_FAILED), {true, false}),
    serve_case("both_fail_black_text_wins", {}, {true, true}, true, true,
               failure(privacy::BLACK_SCREEN_FAILED), {false, false}),
    serve_case("black_fails_over_earlier_block", {false, true}, {true, true}, true, false,
               failure(privacy::BLACK_SCREEN_FAILED), {false, true}),
    serve_case("all_off", {true, true}, {false, false}, true, true, {}, {false, false}),
    // A lift whose reason went while it waited its turn: nothing switches, and it counts as done.
    serve_case("no_longer_wanted", {true, true}, {false, false}, false, false, {}, {true, true}, false),
};

INSTANTIATE_TEST_SUITE_P(Privacy, ServeTest, testing::ValuesIn(SERVES),
                         [](const auto& info) { return std::string(info.param.name); });

// The answer end is destroyed before serve runs, so the reply has nowhere to go. serve must still
// apply {false, true} and record it.
TEST(PrivacyServe, ReplyToAGoneCallerIsIgnoredAndStillRecorded) {
  fake_privacy::Switches switches;
  Guarded<Pair> applied;
  auto [reply, answer] = channel::make<Outcome>();
  { auto gone = std::move(answer); }
  privacy::serve({std::move(reply), false, true}, switches, applied);
  EXPECT_EQ(*applied.lock(), (Pair{false, true}));
}

// A thread_loop on its own queue, as the "privacy" thread runs it.
class PrivacyThread : public testing::Test {
 protected:
  // Holds the request sender, the fake switches and the thread's record; applied() and
  // applied_becomes() read that record.
  fake_privacy::Thread privacy;
};

TEST_F(PrivacyThread, RequestIsAnsweredAndRecorded) {
  EXPECT_EQ(privacy::request_through(privacy.requests, true, false, 10s), Outcome{});
  EXPECT_EQ(privacy.applied(), (Pair{true, false}));
}

// Holding the switches keeps the thread from finishing within 20 ms. The caller gets NO_RESPONSE
// while the record is still empty, then the request completes after release.
TEST_F(PrivacyThread, BusyThreadTimesOutButStillCarriesTheRequestOut) {
  privacy.switches.hold();
  EXPECT_EQ(privacy::request_through(privacy.requests, true, true, 20ms), failure(privacy::NO_RESPONSE));
  EXPECT_EQ(privacy.applied(), Pair{});
  privacy.switches.release();
  // Nobody waits for this reply any more: only the thread's own record shows what is on.
  EXPECT_TRUE(privacy.applied_becomes({true, true}));
}

// An empty sender means no thread, which gives THREAD_STOPPED. A receiver that takes the request
// and drops it gives NO_RESPONSE well before the 10 s limit. Once the receiver is gone too,
// sending fails with THREAD_STOPPED again.
TEST(PrivacyRequest, StoppedThreadAndUnansweredRequestFail) {
  Guarded<channel::Sender<privacy::PrivacyRequest>> requests;
  EXPECT_EQ(privacy::request_through(requests, true, false, 10s), failure(privacy::THREAD_STOPPED));

  auto [sender, receiver] = channel::make<privacy::PrivacyRequest>();
  *requests.lock() = std::move(sender);
  std::thread dropper([&receiver] { (void)receiver.recv(); });  // takes the request, never answers
  EXPECT_EQ(privacy::request_through(requests, true, false, 10s), failure(privacy::NO_RESPONSE));
  dropper.join();

  { auto gone = std::move(receiver); }
  EXPECT_EQ(privacy::request_through(requests, true, false, 10s), failure(privacy::THREAD_STOPPED));
}

// Two calls turning both switches off, with nothing on, must each succeed; state then reports both
// off.
TEST(PrivacyProcess, FirstSetStartsTheThreadAndOffWithNothingOnSucceeds) {
  EXPECT_EQ(privacy::set(false, false), Outcome{});
  EXPECT_EQ(privacy::set(false, false), Outcome{});
  EXPECT_EQ(privacy::state(), Pair{});
}

}  // namespace
