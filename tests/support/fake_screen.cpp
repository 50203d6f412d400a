#include "fake_screen.h"

#include <utility>

namespace fake_screen {

Painter solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return [r, g, b](const video::Monitor&, std::uint64_t, std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      rgba[i] = r;
      rgba[i + 1] = g;
      rgba[i + 2] = b;
      rgba[i + 3] = 255;
    }
  };
}

namespace {
void gradient(const video::Monitor& monitor, std::uint64_t shift, std::vector<std::uint8_t>& rgba) {
  for (std::uint32_t y = 0; y < monitor.height; ++y) {
    for (std::uint32_t x = 0; x < monitor.width; ++x) {
      std::uint8_t* p = rgba.data() + (std::size_t{y} * monitor.width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x + shift);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>((x + y) / 2);
      p[3] = 255;
    }
  }
}
}  // namespace

Painter still() {
  return [](const video::Monitor& monitor, std::uint64_t, std::vector<std::uint8_t>& rgba) {
    gradient(monitor, 0, rgba);
  };
}

Painter moving() {
  return [](const video::Monitor& monitor, std::uint64_t n, std::vector<std::uint8_t>& rgba) {
    gradient(monitor, n, rgba);
  };
}

FakeScreen::FakeScreen(std::vector<video::Monitor> monitors, Painter painter)
    : monitors_(std::move(monitors)), painter_(std::move(painter)) {}

void FakeScreen::set_monitors(std::vector<video::Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeScreen::set_painter(Painter painter) {
  std::lock_guard lock(mutex_);
  painter_ = std::move(painter);
}

void FakeScreen::fail_listing(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  listing_failure_ = std::move(text);
}

void FakeScreen::fail_captures(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  capture_failure_ = std::move(text);
}

std::uint64_t FakeScreen::captures() const {
  std::lock_guard lock(mutex_);
  return captures_;
}

Result<std::vector<video::Monitor>> FakeScreen::monitors() {
  std::lock_guard lock(mutex_);
  if (listing_failure_) return io_error(ErrorKind::Other, *listing_failure_);
  return monitors_;
}

Result<void> FakeScreen::capture(const video::Monitor& monitor, std::vector<std::uint8_t>& rgba) {
  Painter painter;
  std::uint64_t n = 0;
  {
    std::lock_guard lock(mutex_);
    n = captures_++;
    if (capture_failure_) return io_error(ErrorKind::Other, *capture_failure_);
    painter = painter_;
  }
  rgba.resize(std::size_t{monitor.width} * monitor.height * 4);
  painter(monitor, n, rgba);
  return {};
}

video::Monitor monitor_of(std::uint32_t width, std::uint32_t height) {
  return video::Monitor{0, 0, width, height, R"(\\.\DISPLAY1)", true};
}

}  // namespace fake_screen
