#include <windows.h>

#include "clipboard/clipboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <semaphore>
#include <string>
#include <thread>

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using namespace std::chrono_literals;

// Beyond the basic plane (a surrogate pair in UTF-16), accents, a line break.
const std::string MIXED = "h\xC3\xA9llo \xE2\x82\xAC\r\nnext \xF0\x9F\x98\x80";

// A layer result, with its text when it failed.
testing::AssertionResult done(const Result<void>& result) {
  if (result) return testing::AssertionSuccess();
  return testing::AssertionFailure() << result.error().text;
}

TEST(SystemClipboard, TextSetIsReadBackTheSame) {
  auto layer = clipboard::system_layer();
  for (const std::string& text : {MIXED, std::string(), std::string(clipboard::MAX_TEXT_BYTES, 'z')}) {
    ASSERT_TRUE(done(layer->write(text)));
    auto read = layer->read();
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, text);
  }
}

TEST(SystemClipboard, AnotherProgramsTextIsReadAndEndsAtItsFirstZero) {
  // Put there directly, as another program would: a zero in the middle and room left over.
  const wchar_t units[] = L"abc\0ignored";
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof units + 64);
  ASSERT_NE(memory, nullptr);
  std::memcpy(GlobalLock(memory), units, sizeof units);
  GlobalUnlock(memory);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  ASSERT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
  CloseClipboard();
  EXPECT_EQ(clipboard::system_layer()->read(), "abc");
}

TEST(SystemClipboard, AnEmptiedClipboardHoldsNoText) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_FALSE(clipboard::system_layer()->read());
}

// Keeps the clipboard open from a window of its own thread, as another program would: for the
// given time, or until the holder goes.
class ClipboardHolder {
 public:
  explicit ClipboardHolder(std::chrono::milliseconds hold)
      : thread_([this, hold] {
          HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
          opened_ = OpenClipboard(window) != 0;
          open_.release();
          (void)done_.try_acquire_for(hold);
          CloseClipboard();
          DestroyWindow(window);
        }) {
    open_.acquire();
  }
  ~ClipboardHolder() {
    done_.release();
    thread_.join();
  }
  bool opened() const { return opened_; }

 private:
  std::binary_semaphore open_{0};
  std::binary_semaphore done_{0};
  bool opened_ = false;
  std::thread thread_;
};

TEST(SystemClipboard, ABusyClipboardIsWaitedForThenGivenUp) {
  auto layer = clipboard::system_layer();
  ASSERT_TRUE(done(layer->write("before")));
  {
    // Held for a moment: the layer waits for it.
    ClipboardHolder holder(30ms);
    ASSERT_TRUE(holder.opened());
    EXPECT_TRUE(done(layer->write("after")));
  }
  EXPECT_EQ(layer->read(), "after");
  {
    // Held for longer than the retries last: a clear failure, nothing changed.
    ClipboardHolder holder(1h);
    ASSERT_TRUE(holder.opened());
    auto written = layer->write("lost");
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error().text, HasSubstr("the clipboard stays busy"));
    EXPECT_FALSE(layer->read());
  }
  EXPECT_EQ(layer->read(), "after");
}

// The watcher on the system clipboard, with its real polling period.
TEST(ClipboardWatcher, SendsAHostCopyButNotOneOverTheLimitNorTheViewersOwn) {
  auto layer = clipboard::system_layer();
  ASSERT_TRUE(done(layer->write("at the start")));
  auto [outbox, queues] = conn::make_queues();
  auto state = clipboard::start_watcher(outbox, [] { return true; }).value();
  auto next_sent = [&queues](std::chrono::milliseconds wait) -> std::optional<std::string> {
    auto got = queues.main.recv_for(wait);
    if (!got) return std::nullopt;
    return std::get<Message::Clipboard>(got->value).text;
  };
  const auto rounds = 3 * clipboard::POLL_PERIOD;
  EXPECT_EQ(next_sent(rounds), std::nullopt);

  ASSERT_TRUE(done(layer->write(std::string(clipboard::MAX_TEXT_BYTES + 1, 'x'))));
  EXPECT_EQ(next_sent(rounds), std::nullopt);

  clipboard::apply_remote(state, "from the viewer");
  EXPECT_EQ(layer->read(), "from the viewer");
  EXPECT_EQ(next_sent(rounds), std::nullopt);

  // The system's clipboard text ends at its first zero; the shortened text is not sent back.
  clipboard::apply_remote(state, std::string("cut here\0and not read", 21));
  EXPECT_EQ(layer->read(), "cut here");
  EXPECT_EQ(next_sent(rounds), std::nullopt);

  ASSERT_TRUE(done(layer->write(MIXED)));
  EXPECT_EQ(next_sent(5s), MIXED);
}

TEST(ClipboardWatcher, AViewersTextOverTheLimitIsNotApplied) {
  auto layer = clipboard::system_layer();
  ASSERT_TRUE(done(layer->write("kept")));
  auto [outbox, queues] = conn::make_queues();
  auto state = clipboard::start_watcher(outbox, [] { return true; }).value();
  CaptureStderr();
  clipboard::apply_remote(state, std::string(clipboard::MAX_TEXT_BYTES + 1, 'v'));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(layer->read(), "kept");
}

}  // namespace
