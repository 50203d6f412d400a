#pragma once
// The X display the host under wine shares: a picture drawn straight onto it, and its pointer.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "png.h"

namespace e2e {

using Rgb = std::array<std::uint8_t, 3>;

// A borderless window over the whole screen, above wine's windows, showing vertical bars of the
// given colours (one colour fills it). Gone when the object dies.
class XPicture {
 public:
  // Fails the calling test when there is no display.
  explicit XPicture(std::vector<Rgb> bars);
  XPicture(const XPicture&) = delete;
  XPicture& operator=(const XPicture&) = delete;
  ~XPicture();

  // Repaints with new bars and waits until the X server has drawn them.
  void show(std::vector<Rgb> bars);
  int width() const;
  int height() const;
  // The pointer's place on the screen.
  std::optional<std::pair<int, int>> pointer() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole screen as the X server shows it now; an empty image when there is no display.
png::Image grab_screen();

}  // namespace e2e
