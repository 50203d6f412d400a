#pragma once
// The screen-capture layer: the desktop's monitors, and pictures of one of them as RGBA. GDI on
// Windows; natively there is no screen. The capture slot holds one Screen, so tests give it a
// made-up one.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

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

class Screen {
 public:
  virtual ~Screen() = default;
  // The monitors in the system's order.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The monitor's whole area into `rgba` (resized to width × height × 4; red, green, blue, alpha
  // 255; rows top to bottom without padding). Called by the capture thread only; may keep its
  // drawing surface between calls.
  virtual Result<void> capture(const Monitor& monitor, std::vector<std::uint8_t>& rgba) = 0;
};

// The system's screen: GDI on Windows; natively no monitors, and every capture fails.
std::shared_ptr<Screen> system_screen();

}  // namespace video
