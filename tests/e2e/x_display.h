#pragma once
// The X display the host under wine shares: a picture drawn straight onto it, and its pointer.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// Repaints the whole X screen with new bars as fast as the X server takes them, so that every
// capture differs from the last.
class ChangingScreen {
 public:
  ChangingScreen() : thread_([this] { run(); }) {}
  ChangingScreen(const ChangingScreen&) = delete;
  ChangingScreen& operator=(const ChangingScreen&) = delete;
  ~ChangingScreen() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The whole screen as the X server shows it now; an empty image when there is no display.
png::Image grab_screen();

// What a shell command prints (xdotool's answers).
std::string shell_output(const std::string& command);

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool empty() const { return right <= left || bottom <= top; }
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
};

// The X window that wine made for the host's window ("Quorvane Host") once it is shown, and where
// it is; nullopt when none appears within the limit, with a line on the standard output naming the
// windows of that title it saw instead.
std::optional<std::pair<std::string, Box>> find_window(std::chrono::seconds limit);

}  // namespace e2e
