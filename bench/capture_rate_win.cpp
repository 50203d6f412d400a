// Under wine on Xvfb: how many pictures a second the GDI screen layer takes of the first monitor,
// alone and with the capture thread's shaping after it (scaling, cropping, comparing, publishing),
// on a screen that changes all the time (a window repainted with another pattern 60 times a
// second). Usage: capture_rate [seconds]. Compare with Xvfb's own copy rate, for example
// `time xwd -root -silent > /dev/null` in a loop.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "video/frames.h"
#include "video/screen.h"

namespace {

using clock_type = std::chrono::steady_clock;

LRESULT CALLBACK paint_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_PAINT) {
    static unsigned frame = 0;
    ++frame;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    // Stripes that move by one step per paint: every picture differs from the last.
    for (LONG x = 0; x < area.right; x += 64) {
      HBRUSH brush = CreateSolidBrush(RGB((x + frame * 7) & 0xff, (x / 3 + frame * 3) & 0xff, frame & 0xff));
      RECT stripe{x, 0, x + 64, area.bottom};
      FillRect(dc, &stripe, brush);
      DeleteObject(brush);
    }
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// A full-screen window on its own thread, repainted 60 times a second: faster than the capture, so
// that every picture differs, without taking the X server from the capture.
void run_painter(std::atomic<bool>& stop, RECT area) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = paint_procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuorvaneCaptureRatePainter";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"painter", WS_POPUP | WS_VISIBLE,
                                area.left, area.top, area.right - area.left, area.bottom - area.top, nullptr,
                                nullptr, wc.hInstance, nullptr);
  MSG msg;
  while (!stop.load()) {
    InvalidateRect(window, nullptr, FALSE);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(16);
  }
  DestroyWindow(window);
}

void measure(const char* what, const video::Monitor& monitor, double seconds, bool shape) {
  auto screen = video::system_screen();
  video::FrameMaker maker;
  std::shared_ptr<const video::CapturedFrame> slot;
  int pictures = 0, published = 0;
  double capturing = 0, shaping = 0;
  const auto end = clock_type::now() + std::chrono::duration<double>(seconds);
  while (clock_type::now() < end) {
    auto t0 = clock_type::now();
    auto captured = screen->capture(monitor, maker.capture_buffer());
    if (!captured) {
      std::printf("capture failed: %s\n", captured.error().text.c_str());
      return;
    }
    auto t1 = clock_type::now();
    if (shape) {
      maker.shape({monitor.width, monitor.height});
      if (!maker.unchanged()) {
        slot = maker.publish();
        ++published;
      }
    }
    auto t2 = clock_type::now();
    capturing += std::chrono::duration<double, std::milli>(t1 - t0).count();
    shaping += std::chrono::duration<double, std::milli>(t2 - t1).count();
    ++pictures;
  }
  std::printf("%s %ux%u: %.1f pictures/s (capture %.1f ms, shaping %.1f ms per picture; %d of %d changed)\n",
              what, monitor.width, monitor.height, pictures / seconds, capturing / pictures,
              shaping / pictures, shape ? published : pictures, pictures);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  auto monitors = video::system_screen()->monitors();
  if (!monitors || monitors->empty()) {
    std::printf("no monitor\n");
    return 1;
  }
  const video::Monitor& monitor = monitors->front();
  std::atomic<bool> stop{false};
  const RECT area{monitor.x, monitor.y, monitor.x + static_cast<LONG>(monitor.width),
                  monitor.y + static_cast<LONG>(monitor.height)};
  std::thread painter([&] { run_painter(stop, area); });
  Sleep(500);
  measure("screen layer alone", monitor, seconds, false);
  measure("with shaping      ", monitor, seconds, true);
  stop.store(true);
  painter.join();
  return 0;
}
