#pragma once
// The screen-capture layer: the desktop's monitors, and pictures of one of them as RGBA. Windows
// only (GDI); the portable code takes monitor lists as values.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "error.h"

namespace video {

// In physical pixels (the process is per-monitor DPI aware).
struct Monitor {
  std::int32_t x = 0;  // desktop coordinates of the top-left corner
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string name;  // the display device, as "\\.\DISPLAY1"
  bool primary = false;
};

// The monitors in the system's order.
Result<std::vector<Monitor>> list_monitors();

// Captures whole monitors. Keeps its drawing surface between pictures of the same size.
class ScreenCapture {
 public:
  ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;
  ~ScreenCapture();

  // The monitor's whole area into `rgba` (resized to width × height × 4; red, green, blue, alpha
  // 255; rows top to bottom without padding).
  Result<void> capture(const Monitor& monitor, std::vector<std::uint8_t>& rgba);

 private:
  struct Surface;
  std::unique_ptr<Surface> surface_;
};

}  // namespace video
