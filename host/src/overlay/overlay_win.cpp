// The Win32 half of the guide overlay: a layered, click-through, topmost window whose magenta pixels
// are keyed out, so only the frame and the card cover the desktop. It is not kept out of the capture:
// viewers see the guide too.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "logging/applog.h"
#include "overlay/placement.h"
#include "overlay/overlay.h"
#include "platform/gdi_win.h"
#include "platform/threads.h"
#include "platform/wide_win.h"
#include "platform/plain_window_class_win.h"

namespace overlay {

// Outside the unnamed namespace; start_thread_once spawns thread_loop before its definition.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void reposition(HWND window);
void thread_loop();

namespace {
constexpr wchar_t CLASS_NAME[] = L"QuorvaneGuideOverlay";
constexpr wchar_t WINDOW_TITLE[] = L"Quorvane guide";
// In the WM_APP range, so it is private to this window; wake posts it from any thread.
constexpr UINT WM_WAKE = WM_APP + 1;

// Every pixel of exactly this colour is left out of the window, so no drawn colour may equal it.
constexpr COLORREF COLOUR_KEY = RGB(255, 0, 255);
constexpr COLORREF AMBER = RGB(245, 158, 11);
constexpr COLORREF WHITE = RGB(255, 255, 255);
constexpr COLORREF DARK_SLATE = RGB(17, 24, 39);
constexpr COLORREF DARK_BLUE = RGB(30, 58, 138);

// Written once by the overlay thread when the window exists.
std::atomic<HWND> g_window{nullptr};

RECT to_rect(const Box& box) { return {box.left, box.top, box.right, box.bottom}; }

void draw_step(HDC dc, const GuideStep& step, std::int32_t width, std::int32_t height) {
  // The layout for this window size; plan.frame is empty when no frame is drawn, and then no frame
  // pen is made.
  Plan plan = overlay::plan(width, height, step.area);
  std::wstring text = wide::to_utf16(card_text(step));
  std::wstring number = std::to_wstring(step.index);
  GdiObject frame_pen(plan.frame ? CreatePen(PS_SOLID, plan.frame->pen, AMBER) : nullptr);
  GdiObject font(CreateFontW(plan.font_height, 0, 0, 0, 600, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI"));
  GdiObject card_pen(CreatePen(PS_SOLID, plan.card_pen, AMBER));
  GdiObject card_fill(CreateSolidBrush(WHITE));
  GdiObject disc_fill(CreateSolidBrush(DARK_SLATE));
  // Declared after the GDI objects so it is destroyed first, putting the DC's own objects back
  // before the pens and brushes are deleted.
  DcSelection selection(dc);

  if (plan.frame) {
    const Box& edges = plan.frame->edges;
    selection.select(frame_pen.get());
    // A null brush leaves the frame's inside unfilled, so the key colour shows through it.
    selection.select(GetStockObject(NULL_BRUSH));
    RoundRect(dc, edges.left, edges.top, edges.right, edges.bottom, plan.frame->corner, plan.frame->corner);
  }

  selection.select(font.get());
  RECT measured{0, 0, plan.text_width, 0};
  // DT_CALCRECT draws nothing: it grows measured.bottom to the wrapped text's height at
  // text_width, which place_card sizes the card by.
  DrawTextW(dc, text.c_str(), -1, &measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  Card card = place_card(plan, measured.bottom - measured.top);

  selection.select(card_pen.get());
  selection.select(card_fill.get());
  RoundRect(dc, card.card.left, card.card.top, card.card.right, card.card.bottom, plan.card_corner,
            plan.card_corner);
  // The card's pen stays selected, so the disc gets the amber outline too.
  selection.select(disc_fill.get());
  Ellipse(dc, card.disc.left, card.disc.top, card.disc.right, card.disc.bottom);

  // Keeps DrawTextW from filling behind the glyphs.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, WHITE);
  RECT disc = to_rect(card.disc);
  DrawTextW(dc, number.c_str(), -1, &disc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SetTextColor(dc, DARK_BLUE);
  RECT text_box = to_rect(card.text);
  DrawTextW(dc, text.c_str(), -1, &text_box, DT_WORDBREAK | DT_NOPREFIX);
}

void paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  TargetRect target = target_rect();
  {
    GdiObject key(CreateSolidBrush(COLOUR_KEY));
    RECT all{0, 0, target.width, target.height};
    // Filling with the key first clears the whole window, so only what draw_step adds is visible.
    FillRect(dc, &all, static_cast<HBRUSH>(key.get()));
  }
  {
    // Held to the end of the drawing: a new step waits instead of changing under the paint.
    auto step = stored_step().lock();
    // No step: the window stays all key colour.
    if (*step) draw_step(dc, **step, target.width, target.height);
  }
  EndPaint(window, &paint);
}
}  // namespace

void start_thread_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without the thread nothing is ever shown; steps are still stored.
    auto thread = threads::spawn("guide-overlay", thread_loop);
    // A thread that fails to spawn is never retried: call_once has run.
    if (thread) thread->detach();
  });
}

void wake() {
  // Null until thread_loop stores the window; until then this does nothing.
  if (HWND window = g_window.load()) PostMessageW(window, WM_WAKE, 0, 0);
}

TargetRect primary_screen() { return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

void reposition(HWND window) {
  // Only whether a step exists; the lock ends with this statement.
  bool shown = stored_step().lock()->has_value();
  TargetRect target = target_rect();
  SetWindowPos(window, HWND_TOPMOST, target.x, target.y, target.width, target.height, SWP_NOACTIVATE);
  // Forces a WM_PAINT that redraws the stored step at the new size.
  InvalidateRect(window, nullptr, TRUE);
  ShowWindow(window, shown ? SW_SHOWNOACTIVATE : SW_HIDE);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_WAKE:
      reposition(window);
      return 0;
    case WM_PAINT:
      paint(window);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

void thread_loop() {
  HINSTANCE module = GetModuleHandleW(nullptr);
  register_plain_window_class(module, CLASS_NAME, window_proc);

  TargetRect target = target_rect();
  HWND window = CreateWindowExW(
      WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST, CLASS_NAME,
      WINDOW_TITLE, WS_POPUP, 0, 0, target.width, target.height, nullptr, nullptr, module, nullptr);
  // Without a window g_window stays null, so later wakes do nothing and steps are only stored.
  if (!window) {
    applog::log_warn("guide overlay: couldn't create the window");
    return;
  }
  // Alpha 255 with LWA_COLORKEY: the rest is fully opaque, only key pixels are dropped.
  SetLayeredWindowAttributes(window, COLOUR_KEY, 255, LWA_COLORKEY);
  // A step stored before this point had no window to wake: the first reposition shows it.
  g_window.store(window);
  reposition(window);
  MSG message;
  // Ends when GetMessageW returns 0 for WM_QUIT or -1 on failure.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace overlay
