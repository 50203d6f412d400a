#include <windows.h>

#include "input/input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/wide_win.h"
#include "testenv.h"
#include "wine_desktop.h"

namespace {

// The X server's pointer as xdotool reports it; none when it could not be read.
std::optional<input::Point> x_pointer() {
  auto run = testenv::run_unix("xdotool getmouselocation");
  input::Point at;
  if (run.status != 0 || std::sscanf(run.output.c_str(), "x:%d y:%d", &at.x, &at.y) != 2) return std::nullopt;
  return at;
}

void pump() { testenv::pump_for(std::chrono::milliseconds(200)); }

TEST(Input, AMousePutsThePointerWhereTheMappingSays) {
  // Wine loads its display driver only with the first window call; before that SetCursorPos does
  // nothing. The product always has one by the time input arrives (capture or the window).
  GetDesktopWindow();
  auto injector = input::make_injector();
  ASSERT_TRUE(injector);
  const video::Rect screen{0, 0, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)),
                           static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN))};
  // On wine the X pointer must follow too: the viewer sees the X display.
  const bool on_x = testenv::under_wine();
  for (auto [x, y] : {std::pair{1.0f, 1.0f}, {0.0f, 0.0f}, {0.25f, 0.75f}, {0.5f, 0.5f}}) {
    const input::Point expected = input::cursor_point(screen, x, y);
    ASSERT_TRUE(input::apply_event(**injector, Message{Message::MouseMove{x, y}}, screen));
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    EXPECT_EQ((input::Point{at.x, at.y}), expected) << x << ", " << y;
    if (on_x) {
      EXPECT_EQ(x_pointer(), expected) << x << ", " << y << " (xdotool is needed: Debian package xdotool)";
    }
  }
}

// A top-level window with an edit control that has the keyboard focus; made once, since closing a
// window costs wine about two seconds without a window manager.
class TypingWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    top = CreateWindowExW(0, L"STATIC", L"typing", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 200, nullptr,
                          nullptr, nullptr, nullptr);
    edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 300, 30, top,
                           nullptr, nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    if (top) DestroyWindow(top);
    top = edit = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(edit, nullptr);
    SetWindowTextW(edit, L"");
    pump();
    // No window manager on Xvfb: the process brings its own window forward and focuses the edit.
    SetForegroundWindow(top);
    SetFocus(edit);
    pump();
    ASSERT_EQ(GetFocus(), edit);
    auto made = input::make_injector();
    ASSERT_TRUE(made);
    injector = std::move(*made);
  }

  void type(const char* key) {
    ASSERT_TRUE(input::apply_event(*injector, Message{Message::Key{key, true}}, {}));
    ASSERT_TRUE(input::apply_event(*injector, Message{Message::Key{key, false}}, {}));
  }

  std::string text() {
    pump();
    std::wstring units(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    units.resize(
        static_cast<std::size_t>(GetWindowTextW(edit, units.data(), static_cast<int>(units.size()))));
    return wide::to_utf8(units);
  }

  static inline HWND top = nullptr;
  static inline HWND edit = nullptr;
  std::unique_ptr<input::Injector> injector;
};

TEST_F(TypingWindow, VirtualKeysAndCharactersReachTheFocusedEdit) {
  // Letters as virtual keys follow the keyboard state: "B" without Shift types b.
  for (const char* key : {"a", "B", "1", "\xC3\xA9", "\xE2\x82\xAC", " "}) type(key);
  EXPECT_EQ(text(), "ab1\xC3\xA9\xE2\x82\xAC ");
}

TEST_F(TypingWindow, NamedKeysActOnTheEdit) {
  for (const char* key : {"a", "c", "Left", "b", "End", "x", "Backspace"}) type(key);
  EXPECT_EQ(text(), "abc");
}

TEST_F(TypingWindow, ACharacterBeyondTheBasicPlaneArrivesWhole) {
  type("\xF0\x9F\x98\x80");
  EXPECT_EQ(text(), "\xF0\x9F\x98\x80");
}

}  // namespace
