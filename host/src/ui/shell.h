#pragma once
// What the frame asks of the native window around it. The Win32 window implements it; the frame
// tests record the calls.
#include <chrono>
#include <string>

namespace ui {

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  virtual void set_title(const std::string& title) = 0;
  // Informational level: the taskbar button flashes until the window comes to the front.
  virtual void request_attention() = 0;
  // Draw another frame within this time even when nothing else wakes the window.
  virtual void repaint_after(std::chrono::milliseconds delay) = 0;
};

}  // namespace ui
