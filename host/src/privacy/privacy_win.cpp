// The Win32 half of privacy mode: black windows kept out of the capture, and low-level hooks that
// swallow local input. All of it runs on the "privacy" thread: low-level hooks are called on the
// thread that installed them, from its message pumping.
#include <windows.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "logging/applog.h"
#include "logging/flood.h"
#include "platform/gdi_win.h"
#include "platform/plain_window_class_win.h"
#include "privacy/privacy.h"

namespace privacy {

LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK mouse_hook(int code, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK black_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

namespace {
constexpr wchar_t CLASS_NAME[] = L"QuorvanePrivacy";
constexpr wchar_t WINDOW_TITLE[] = L"Quorvane privacy";
constexpr wchar_t COVER_TEXT[] =
    L"Your supporter is working on this computer.\nThe screen will come back when they finish.";

// Shared with the hooks, which get no context of their own.
std::atomic<bool> g_blocking{false};
std::atomic<HHOOK> g_keyboard_hook{nullptr};
std::atomic<HHOOK> g_mouse_hook{nullptr};

// One black window; destroyed by the thread that made it when its owner goes.
class BlackWindow {
 public:
  explicit BlackWindow(HWND window) : window_(window) {}
  BlackWindow(BlackWindow&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}
  BlackWindow& operator=(BlackWindow&&) = delete;
  BlackWindow(const BlackWindow&) = delete;
  BlackWindow& operator=(const BlackWindow&) = delete;
  ~BlackWindow() {
    if (window_) DestroyWindow(window_);
  }
  HWND get() const { return window_; }

 private:
  HWND window_;
};

// Every monitor's desktop rectangle, in the system's order; a failed listing is an empty one.
std::vector<RECT> list_monitors() {
  std::vector<RECT> monitors;
  auto add = [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info))
      reinterpret_cast<std::vector<RECT>*>(list)->push_back(info.rcMonitor);
    return TRUE;
  };
  if (!EnumDisplayMonitors(nullptr, nullptr, add, reinterpret_cast<LPARAM>(&monitors))) return {};
  return monitors;
}

class WinSwitches final : public Switches {
 public:
  explicit WinSwitches(HINSTANCE module) : module_(module) {}

  Outcome black_screen(bool on) override {
    if (!on) {
      if (windows_.empty()) return {};
      windows_.clear();
      lines_->log(applog::INFO, "privacy mode: black screen OFF");
      return {};
    }
    if (!windows_.empty()) return {};
    for (const RECT& monitor : list_monitors()) {
      BlackWindow window(CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, CLASS_NAME,
                                         WINDOW_TITLE, WS_POPUP, monitor.left, monitor.top,
                                         monitor.right - monitor.left, monitor.bottom - monitor.top, nullptr,
                                         nullptr, module_, nullptr));
      if (!window.get()) continue;
      // A black window that the capture would show blacks out the viewer too: none at all then.
      if (!SetWindowDisplayAffinity(window.get(), WDA_EXCLUDEFROMCAPTURE)) {
        windows_.clear();
        return std::unexpected(std::string(BLACK_SCREEN_FAILED));
      }
      ShowWindow(window.get(), SW_SHOWNOACTIVATE);
      windows_.push_back(std::move(window));
    }
    lines_->log_formatted(applog::INFO, "privacy mode: black screen ON ({} monitor(s))", windows_.size());
    return {};
  }

  Outcome block_input(bool on) override {
    bool installed = g_keyboard_hook.load() != nullptr;
    if (!on) {
      if (!installed) return {};
      g_blocking.store(false);
      UnhookWindowsHookEx(g_keyboard_hook.exchange(nullptr));
      UnhookWindowsHookEx(g_mouse_hook.exchange(nullptr));
      lines_->log(applog::INFO, "privacy mode: local mouse and keyboard unblocked");
      return {};
    }
    if (installed) return {};
    HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, module_, 0);
    HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, module_, 0);
    if (!keyboard || !mouse) {
      if (keyboard) UnhookWindowsHookEx(keyboard);
      if (mouse) UnhookWindowsHookEx(mouse);
      return std::unexpected(std::string(BLOCK_INPUT_FAILED));
    }
    g_keyboard_hook.store(keyboard);
    g_mouse_hook.store(mouse);
    g_blocking.store(true);
    lines_->log(applog::INFO, "privacy mode: local mouse and keyboard BLOCKED");
    return {};
  }

  // Both hooks come and go together, so the keyboard hook stands for both.
  Pair in_force() const override { return {!windows_.empty(), g_keyboard_hook.load() != nullptr}; }

 private:
  HINSTANCE module_;
  std::vector<BlackWindow> windows_;  // one per monitor, in monitor order
  // The viewer in control switches as often as it likes.
  std::shared_ptr<applog::FloodGate> lines_ = std::make_shared<applog::FloodGate>();
};

void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void paint_cover(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  {
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    GdiObject font(CreateFontW(-28, 0, 0, 0, 500, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                               L"Segoe UI"));
    DcSelection selection(dc);
    selection.select(font.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xDD, 0xDD, 0xDD));
    LONG half = (client.bottom - client.top) / 2;
    RECT box{client.left + 40, half - 60, client.right - 40, half + 60};
    DrawTextW(dc, COVER_TEXT, -1, &box, DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_NOPREFIX);
  }
  EndPaint(window, &paint);
}

// A hook lets an event through unless it is blocking a local one.
LRESULT pass_or_swallow(HHOOK hook, int code, WPARAM wparam, LPARAM lparam, bool injected) {
  if (code < 0 || !g_blocking.load() || injected) return CallNextHookEx(hook, code, wparam, lparam);
  return 1;
}
}  // namespace

LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam) {
  bool injected = code >= 0 && (reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam)->flags & LLKHF_INJECTED);
  return pass_or_swallow(g_keyboard_hook.load(), code, wparam, lparam, injected);
}

LRESULT CALLBACK mouse_hook(int code, WPARAM wparam, LPARAM lparam) {
  bool injected = code >= 0 && (reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam)->flags & LLMHF_INJECTED);
  return pass_or_swallow(g_mouse_hook.load(), code, wparam, lparam, injected);
}

LRESULT CALLBACK black_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_PAINT) return DefWindowProcW(window, message, wparam, lparam);
  paint_cover(window);
  return 0;
}

void thread_body(channel::Receiver<PrivacyRequest> requests) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  // Without the class no black window can be made, which the ON line's count shows.
  register_plain_window_class(module, CLASS_NAME, black_window_proc);
  WinSwitches switches(module);
  thread_loop(requests, switches, applied_pair(), pump_messages);
}

}  // namespace privacy
