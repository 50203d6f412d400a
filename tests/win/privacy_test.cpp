#include <windows.h>

#include "privacy/privacy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "log_capture.h"
#include "logging/flood.h"
#include "platform/plain_window_class_win.h"
#include "platform/wide_win.h"
#include "testenv.h"
#include "wine_desktop.h"

using namespace std::chrono_literals;

namespace {

using privacy::Outcome;
using privacy::Pair;

Outcome failure(std::string_view text) { return std::unexpected(std::string(text)); }

int count_windows_of_class(const wchar_t* class_name) {
  struct Search {
    const wchar_t* class_name;
    int found;
  } search{class_name, 0};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        if (GetClassNameW(window, name, 64) && std::wstring_view(name) == search->class_name) ++search->found;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A visible window of the test's own, on this thread, which must pump for it.
class ProbeWindow {
 public:
  explicit ProbeWindow(const wchar_t* title) {
    register_plain_window_class(GetModuleHandleW(nullptr), L"QuorvaneTestProbe", DefWindowProcW);
    window_ = CreateWindowExW(0, L"QuorvaneTestProbe", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300,
                              200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~ProbeWindow() {
    if (window_) DestroyWindow(window_);
  }
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

TEST(PrivacyWin, RefusedCaptureExclusionTakesTheFailurePath) {
  ProbeWindow probe(L"QuorvaneAffinityProbe");
  ASSERT_TRUE(probe.get());
  if (SetWindowDisplayAffinity(probe.get(), WDA_EXCLUDEFROMCAPTURE)) {
    GTEST_SKIP() << "this system keeps windows out of the capture; the failure path cannot be reached";
  }

  EXPECT_EQ(privacy::set(true, false), failure(privacy::BLACK_SCREEN_FAILED));
  EXPECT_EQ(count_windows_of_class(L"QuorvanePrivacy"), 0);
  EXPECT_EQ(privacy::state(), Pair{});

  // The input part still succeeds, and the record says so: the block can be found and lifted.
  EXPECT_EQ(privacy::set(true, true), failure(privacy::BLACK_SCREEN_FAILED));
  EXPECT_EQ(count_windows_of_class(L"QuorvanePrivacy"), 0);
  EXPECT_EQ(privacy::state(), (Pair{false, true}));

  EXPECT_EQ(privacy::set(false, false), Outcome{});
  EXPECT_EQ(privacy::state(), Pair{});
}

// What reached the test's own low-level hook, installed before privacy mode's: privacy's hook is
// called first, so whatever it swallows never shows here.
struct SeenKey {
  DWORD vk;
  bool injected;
};
std::vector<SeenKey> g_seen;

LRESULT CALLBACK observe_keys(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0 && wparam == WM_KEYDOWN) {
    auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    g_seen.push_back({event->vkCode, (event->flags & LLKHF_INJECTED) != 0});
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

bool seen(DWORD vk, bool injected) {
  for (const auto& key : g_seen) {
    if (key.vk == vk && key.injected == injected) return true;
  }
  return false;
}

constexpr wchar_t XDOTOOL[] = L"Z:\\usr\\bin\\xdotool";

void inject_key(WORD vk) {
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
  inputs[0].ki.wVk = inputs[1].ki.wVk = vk;
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, inputs, sizeof(INPUT));
}

TEST(PrivacyWin, BlockingSwallowsLocalKeysAndLetsInjectedOnesThrough) {
  ASSERT_NE(GetFileAttributesW(XDOTOOL), INVALID_FILE_ATTRIBUTES)
      << "xdotool is needed to press keys on the X display (Debian package xdotool)";
  ProbeWindow probe(L"QuorvaneKeyProbe");
  ASSERT_TRUE(probe.get());
  g_seen.clear();
  std::unique_ptr<HHOOK__, decltype(&UnhookWindowsHookEx)> observer(
      SetWindowsHookExW(WH_KEYBOARD_LL, observe_keys, GetModuleHandleW(nullptr), 0), &UnhookWindowsHookEx);
  ASSERT_TRUE(observer);
  // Whatever fails below, the rest of this process keeps its keyboard.
  struct Unblock {
    ~Unblock() { (void)privacy::set(false, false); }
  } unblock;
  testenv::pump_for(200ms);
  // No window manager on the display: the window gets the X focus only when asked.
  ASSERT_EQ(testenv::run_unix("xdotool search --sync --name QuorvaneKeyProbe windowfocus --sync").status, 0);

  // Unblocked, a local key arrives: the path from X to the hooks works.
  ASSERT_EQ(testenv::run_unix("xdotool key q").status, 0);
  ASSERT_TRUE(testenv::pump_until([] { return seen('Q', false); }, 10s))
      << "a key from X never reached the hooks";

  ASSERT_EQ(privacy::set(false, true), Outcome{});
  EXPECT_EQ(privacy::state(), (Pair{false, true}));
  g_seen.clear();
  ASSERT_EQ(testenv::run_unix("xdotool key q").status, 0);
  testenv::pump_for(500ms);
  inject_key('W');
  EXPECT_TRUE(testenv::pump_until([] { return seen('W', true); }, 10s)) << "the injected key was swallowed";

  ASSERT_EQ(privacy::set(false, false), Outcome{});
  EXPECT_EQ(privacy::state(), Pair{});
  // A local key after the block is seen again; the window's thread takes X events in order, so
  // the one pressed while blocking has been decided on by then.
  ASSERT_EQ(testenv::run_unix("xdotool key e").status, 0);
  EXPECT_TRUE(testenv::pump_until([] { return seen('E', false); }, 10s))
      << "a local key after the block was lost";
  EXPECT_FALSE(seen('Q', false)) << "a local key passed while blocking";
}

// The viewer in control switches privacy mode as often as it likes: a few lines of each switch are
// written in full, the rest counted.
TEST(PrivacyWin, SwitchingAtWillWritesAFewLinesAndTheCount) {
  constexpr std::uint64_t SWITCHED = 40;
  const std::string lines[] = {"privacy mode: local mouse and keyboard BLOCKED",
                               "privacy mode: local mouse and keyboard unblocked"};
  testenv::LogCapture log;
  struct Unblock {
    ~Unblock() { (void)privacy::set(false, false); }
  } unblock;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < SWITCHED; ++i) {
    ASSERT_EQ(privacy::set(false, true), Outcome{});
    ASSERT_EQ(privacy::set(false, false), Outcome{});
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  for (const std::string& line : lines) {
    std::uint64_t full = 0;
    std::uint64_t counted = 0;
    auto all_told = [&](const std::vector<std::string>& written) {
      std::tie(full, counted) = testenv::full_and_counted(written, line);
      // An earlier case's switch in the same second may be counted with them.
      return full + counted >= SWITCHED;
    };
    // The count of a second comes once the second is over.
    EXPECT_TRUE(log.wait_for(all_told, 10s)) << line << ": " << full << " in full, " << counted << " counted";
    EXPECT_LE(full, applog::FLOOD_BURST * static_cast<std::uint64_t>(seconds.count() + 1)) << line;
  }
}

}  // namespace
