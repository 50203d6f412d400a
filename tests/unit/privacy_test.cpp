#include "privacy/privacy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

using privacy::Outcome;
using privacy::Pair;

// Switches that keep their state like the real ones: a part that fails to switch on leaves nothing on.
class FakeSwitches final : public privacy::Switches {
 public:
  Pair on;
  bool black_fails = false;
  bool input_fails = false;

  Outcome black_screen(bool wanted) override {
    wait_for_release();
    if (wanted && !on.black_screen && black_fails)
      return std::unexpected(std::string(privacy::BLACK_SCREEN_FAILED));
    on.black_screen = wanted;
    return {};
  }
  Outcome block_input(bool wanted) override {
    if (wanted && !on.block_input && input_fails)
      return std::unexpected(std::string(privacy::BLOCK_INPUT_FAILED));
    on.block_input = wanted;
    return {};
  }
  Pair in_force() const override { return on; }

  // Keeps the thread busy inside a request until release().
  void hold() { held_ = true; }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

 private:
  void wait_for_release() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_; });
  }
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

Outcome failure(std::string_view text) { return std::unexpected(std::string(text)); }

struct ServeCase {
  const char* name;
  Pair before;
  Pair wanted;
  bool black_fails;
  bool input_fails;
  Outcome reply;
  Pair applied;  // what is really on afterwards
};

class ServeTest : public testing::TestWithParam<ServeCase> {};

TEST_P(ServeTest, RepliesAndRecordsWhatIsInForce) {
  const ServeCase& row = GetParam();
  FakeSwitches switches;
  switches.on = row.before;
  switches.black_fails = row.black_fails;
  switches.input_fails = row.input_fails;
  Guarded<Pair> applied(row.before);
  auto [reply, answer] = channel::make<Outcome>();

  privacy::serve({std::move(reply), row.wanted.black_screen, row.wanted.block_input}, switches, applied);

  EXPECT_EQ(answer.try_recv(), row.reply);
  EXPECT_EQ(*applied.lock(), row.applied);
}

ServeCase serve_case(const char* name, Pair before, Pair wanted, bool black_fails, bool input_fails,
                     Outcome reply, Pair applied) {
  return {name, before, wanted, black_fails, input_fails, std::move(reply), applied};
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
};

INSTANTIATE_TEST_SUITE_P(Privacy, ServeTest, testing::ValuesIn(SERVES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrivacyServe, ReplyToAGoneCallerIsIgnoredAndStillRecorded) {
  FakeSwitches switches;
  Guarded<Pair> applied;
  auto [reply, answer] = channel::make<Outcome>();
  { auto gone = std::move(answer); }
  privacy::serve({std::move(reply), false, true}, switches, applied);
  EXPECT_EQ(*applied.lock(), (Pair{false, true}));
}

// A thread_loop on its own queue, as the "privacy" thread runs it.
class PrivacyThread : public testing::Test {
 protected:
  void SetUp() override {
    auto [sender, receiver] = channel::make<privacy::PrivacyRequest>();
    *requests_.lock() = std::move(sender);
    thread_ = std::thread([this, receiver = std::move(receiver)]() mutable {
      privacy::thread_loop(receiver, switches_, applied_, [] {});
    });
  }
  void TearDown() override {
    switches_.release();
    *requests_.lock() = {};  // the last sender goes: the loop ends
    thread_.join();
  }
  Pair applied_after_wait() {
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline;) {
      if (*applied_.lock() != Pair{}) break;
      std::this_thread::sleep_for(1ms);
    }
    return *applied_.lock();
  }

  Guarded<channel::Sender<privacy::PrivacyRequest>> requests_;
  FakeSwitches switches_;
  Guarded<Pair> applied_;
  std::thread thread_;
};

TEST_F(PrivacyThread, RequestIsAnsweredAndRecorded) {
  EXPECT_EQ(privacy::request_through(requests_, true, false, 10s), Outcome{});
  EXPECT_EQ(*applied_.lock(), (Pair{true, false}));
}

TEST_F(PrivacyThread, BusyThreadTimesOutButStillCarriesTheRequestOut) {
  switches_.hold();
  EXPECT_EQ(privacy::request_through(requests_, true, true, 20ms), failure(privacy::NO_RESPONSE));
  EXPECT_EQ(*applied_.lock(), Pair{});
  switches_.release();
  // Nobody waits for this reply any more: only the thread's own record shows what is on.
  EXPECT_EQ(applied_after_wait(), (Pair{true, true}));
}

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

TEST(PrivacyProcess, FirstSetStartsTheThreadAndOffWithNothingOnSucceeds) {
  EXPECT_EQ(privacy::set(false, false), Outcome{});
  EXPECT_EQ(privacy::set(false, false), Outcome{});
  EXPECT_EQ(privacy::state(), Pair{});
}

}  // namespace
