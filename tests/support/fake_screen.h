#pragma once
// A made-up screen layer for the capture slot: a settable monitor list, pictures from a painter,
// and failures on demand. Safe to change from the test thread while a capture thread uses it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "video/screen.h"

namespace fake_screen {

// Paints picture n (counting every capture from 0) of the monitor into rgba, already sized.
using Painter = std::function<void(const video::Monitor& monitor, std::uint64_t n, std::vector<std::uint8_t>& rgba)>;

// Every pixel one colour.
Painter solid(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The same picture every time: a diagonal gradient.
Painter still();
// A picture that differs from the one before: the gradient, shifted by n.
Painter moving();

class FakeScreen : public video::Screen {
 public:
  explicit FakeScreen(std::vector<video::Monitor> monitors, Painter painter = still());

  void set_monitors(std::vector<video::Monitor> monitors);
  void set_painter(Painter painter);
  // Listing fails with text from now on; none lists again.
  void fail_listing(std::optional<std::string> text);
  // Captures fail with text from now on; none captures again.
  void fail_captures(std::optional<std::string> text);
  // Captures asked for so far, failed ones included.
  std::uint64_t captures() const;

  Result<std::vector<video::Monitor>> monitors() override;
  Result<void> capture(const video::Monitor& monitor, std::vector<std::uint8_t>& rgba) override;

 private:
  mutable std::mutex mutex_;
  std::vector<video::Monitor> monitors_;
  Painter painter_;
  std::optional<std::string> listing_failure_;
  std::optional<std::string> capture_failure_;
  std::uint64_t captures_ = 0;
};

// One primary monitor of that size at the desktop's origin, named "\\.\DISPLAY1".
video::Monitor monitor_of(std::uint32_t width, std::uint32_t height);

}  // namespace fake_screen
