#include "clipboard/clipboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using namespace std::chrono_literals;

// A clipboard in memory; the session and the watcher may use it at once. Like the system's, it
// holds whatever is set and reads back up to the first zero.
class FakeClipboard : public clipboard::TextLayer {
 public:
  Result<std::string> read() override {
    std::optional<std::string> text;
    {
      std::lock_guard hold(mutex_);
      text = text_;
    }
    // What happens elsewhere between the read and the watcher's look at what it read.
    if (after_read) std::exchange(after_read, nullptr)();
    if (!text) return io_error(ErrorKind::Other, "the clipboard holds no text");
    return text->substr(0, text->find('\0'));
  }
  Result<void> write(std::string_view text) override {
    // What happens elsewhere while the system is still setting the text.
    if (during_write) std::exchange(during_write, nullptr)();
    std::lock_guard hold(mutex_);
    if (write_fails_) return io_error(ErrorKind::Other, "the clipboard stays busy (error 5)");
    text_ = std::string(text);
    return {};
  }
  // A copy made on the host.
  void copy(std::optional<std::string> text) {
    std::lock_guard hold(mutex_);
    text_ = std::move(text);
  }
  std::optional<std::string> text() {
    std::lock_guard hold(mutex_);
    return text_;
  }
  void fail_writes() {
    std::lock_guard hold(mutex_);
    write_fails_ = true;
  }
  std::function<void()> after_read;    // run once, by the next read
  std::function<void()> during_write;  // run once, by the next write, before the text lands

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
  bool write_fails_ = false;
};

// One connection's state over a fake clipboard, its queues, and the watcher's rounds run by hand.
class Clipboard : public testing::Test {
 protected:
  Clipboard() {
    auto layer = std::make_unique<FakeClipboard>();
    host = layer.get();
    state.emplace(std::make_shared<clipboard::Shared>(std::move(layer)));
  }

  void start() { clipboard::remember_current(state->shared()); }
  bool round() {
    return clipboard::watch_round(state->shared(), outbox, [this] { return in_control; });
  }

  // The texts queued for the viewer since the last call.
  std::vector<std::string> sent() {
    std::vector<std::string> texts;
    while (auto message = queues.main.try_recv())
      texts.push_back(std::get<Message::Clipboard>(message->value).text);
    return texts;
  }

  std::pair<Outbox, OutboxQueues> made = conn::make_queues();
  Outbox& outbox = made.first;
  OutboxQueues& queues = made.second;
  FakeClipboard* host = nullptr;
  std::optional<ClipboardState> state;
  bool in_control = true;
};

TEST_F(Clipboard, WhatTheClipboardHoldsAtTheStartIsNeverSent) {
  host->copy("before the session");
  start();
  EXPECT_TRUE(round());
  EXPECT_TRUE(round());
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(Clipboard, ALocalCopyIsSentOnceWithItsCharacterCount) {
  start();
  host->copy("h\xC3\xA9llo \xE2\x82\xAC");  // 10 bytes, 7 characters
  CaptureStderr();
  EXPECT_TRUE(round());
  EXPECT_TRUE(round());
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("clipboard: local text changed, sending 7 chars"));
  EXPECT_THAT(sent(), ElementsAre("h\xC3\xA9llo \xE2\x82\xAC"));
}

TEST_F(Clipboard, CopyingTheSameTextAgainSendsNothingButAChangeBackIsSent) {
  start();
  for (const char* text : {"one", "one", "two", "one", "one"}) {
    host->copy(text);
    round();
  }
  EXPECT_THAT(sent(), ElementsAre("one", "two", "one"));
}

TEST_F(Clipboard, AnEmptiedClipboardSendsNothingAndKeepsTheKnownText) {
  start();
  host->copy("one");
  round();
  host->copy(std::nullopt);
  round();
  host->copy("one");
  round();
  EXPECT_THAT(sent(), ElementsAre("one"));
}

TEST_F(Clipboard, AViewersTextIsAppliedAndNotSentBack) {
  start();
  CaptureStderr();
  clipboard::apply_remote(*state, "from the viewer \xC3\xA9");
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("clipboard: received 17 chars from the other side"));
  EXPECT_EQ(host->text(), "from the viewer \xC3\xA9");
  round();
  EXPECT_THAT(sent(), IsEmpty());
}

// The part after a zero never reads back: were it known, the shortened text read would count as a
// local copy and go back to the viewer.
TEST_F(Clipboard, AViewersTextWithAZeroIsKnownAsItReadsBackAndNotSentBack) {
  start();
  const std::string text("first\0second", 12);
  CaptureStderr();
  clipboard::apply_remote(*state, text);
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("clipboard: received 12 chars from the other side"));
  EXPECT_EQ(host->read(), "first");
  EXPECT_EQ(state->last_known(), "first");
  round();
  round();
  EXPECT_THAT(sent(), IsEmpty());
  for (const std::string& zero_first : {std::string("\0after", 6), std::string(1, '\0')}) {
    clipboard::apply_remote(*state, zero_first);
    EXPECT_EQ(state->last_known(), "");
    round();
  }
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(Clipboard, AViewersTextAppliedWhileTheWatcherReadsIsNotSentBackLater) {
  start();
  host->copy("copied on the host");
  // The watcher has read the host's copy when the viewer's text arrives and is applied.
  host->after_read = [this] { clipboard::apply_remote(*state, "from the viewer"); };
  round();
  round();
  round();
  for (const std::string& text : sent()) EXPECT_NE(text, "from the viewer");
  EXPECT_EQ(host->text(), "from the viewer");
}

// A round that reads while the viewer's text is still being set finds the text from before it:
// taken for a local copy, it would go out, and the viewer's own text would follow as a change.
TEST_F(Clipboard, ARoundWhileAViewersTextIsBeingSetSendsNeitherTheOldTextNorTheViewers) {
  host->copy("before the session");
  start();
  host->during_write = [this] { round(); };
  clipboard::apply_remote(*state, "from the viewer");
  round();
  round();
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(state->last_known(), "from the viewer");
  host->during_write = [this] { start(); };
  clipboard::apply_remote(*state, "again from the viewer");
  round();
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(Clipboard, AViewersTextAppliedWhileTheWatcherStartsIsNotSentBack) {
  host->copy("before the session");
  // The viewer's first text arrives while the watcher reads what the clipboard held at its start.
  host->after_read = [this] { clipboard::apply_remote(*state, "from the viewer"); };
  start();
  round();
  round();
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(Clipboard, AViewersTextOfAtMostTheLimitIsAppliedALongerOneDropped) {
  start();
  const std::string at_limit(clipboard::MAX_TEXT_BYTES, 'a');
  clipboard::apply_remote(*state, at_limit);
  EXPECT_EQ(host->text(), at_limit);
  CaptureStderr();
  clipboard::apply_remote(*state, std::string(clipboard::MAX_TEXT_BYTES + 1, 'b'));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(host->text(), at_limit);
  EXPECT_EQ(state->last_known(), at_limit);
}

TEST_F(Clipboard, AFailedSetIsWarnedAndTheTextStillCountsAsKnown) {
  host->copy("old");
  start();
  host->fail_writes();
  CaptureStderr();
  clipboard::apply_remote(*state, "new");
  EXPECT_THAT(
      GetCapturedStderr(),
      HasSubstr("WARN  [-] clipboard: couldn't set local clipboard: the clipboard stays busy (error 5)"));
  EXPECT_EQ(state->last_known(), "new");
  // The viewer's text is never sent back; the host's own, still there, now differs from it.
  round();
  EXPECT_THAT(sent(), ElementsAre("old"));
}

TEST_F(Clipboard, ACopyWhileNotInControlIsLoggedNotSentAndNotSentLater) {
  start();
  in_control = false;
  host->copy("private");
  CaptureStderr();
  round();
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("clipboard: local text changed, not shared (not in control)"));
  in_control = true;
  round();
  EXPECT_THAT(sent(), IsEmpty());
  host->copy("next");
  round();
  EXPECT_THAT(sent(), ElementsAre("next"));
}

TEST_F(Clipboard, ALocalTextOverTheLimitIsSkippedEveryRoundWithoutALine) {
  start();
  host->copy(std::string(2 * clipboard::MAX_TEXT_BYTES, 'x'));
  CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(round());
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(state->last_known(), std::nullopt);
  host->copy(std::string(clipboard::MAX_TEXT_BYTES, 'y'));
  round();
  EXPECT_THAT(sent(), ElementsAre(std::string(clipboard::MAX_TEXT_BYTES, 'y')));
}

TEST_F(Clipboard, ABrokenQueueEndsTheWatcher) {
  start();
  { OutboxQueues gone = std::move(queues); }
  host->copy("text");
  EXPECT_FALSE(round());
}

// The watcher thread itself, polling quickly.
class Watcher : public testing::Test {
 protected:
  static constexpr auto PERIOD = 2ms;

  // Starts the watcher; the check keeps `alive`, so its expiry shows that the thread has ended.
  ClipboardState start(Outbox watcher_outbox) {
    auto layer = std::make_unique<FakeClipboard>();
    host = layer.get();
    host->copy("before");
    auto token = std::make_shared<int>(0);
    alive = token;
    return clipboard::start_watcher(
               std::move(watcher_outbox), [token] { return true; }, std::move(layer), PERIOD)
        .value();
  }

  // Waits up to 5 s for cond.
  template <class Cond>
  static bool eventually(Cond cond) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
      if (cond()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  FakeClipboard* host = nullptr;
  std::weak_ptr<int> alive;
};

TEST_F(Watcher, SendsLocalCopiesAndEndsOnceTheSessionDropsItsState) {
  auto [outbox, queues] = conn::make_queues();
  std::optional<ClipboardState> state = start(std::move(outbox));
  // The text from before the start stays unsent; what is copied later arrives.
  ASSERT_TRUE(eventually([&] { return state->last_known() == "before"; }));
  host->copy("after");
  auto got = queues.main.recv_for(5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<Message::Clipboard>(got->value).text, "after");

  state.reset();
  EXPECT_TRUE(eventually([&] { return alive.expired(); }));
  // Its Outbox copy went with it: nothing keeps the connection's queue open any more.
  EXPECT_EQ(queues.main.recv_for(5s).error(), channel::RecvError::Closed);
}

TEST_F(Watcher, EndsWhenItFindsTheQueueBroken) {
  std::optional<OutboxQueues> queues;
  auto made = conn::make_queues();
  queues.emplace(std::move(made.second));
  auto state = start(std::move(made.first));
  ASSERT_TRUE(eventually([&] { return state.last_known() == "before"; }));
  queues.reset();
  host->copy("nobody reads this");
  EXPECT_TRUE(eventually([&] { return alive.expired(); }));
}

}  // namespace
