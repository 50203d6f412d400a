#pragma once
// A renderer that loses its device while the window runs (a graphics driver updated or reset) is
// made again in place, as Direct3D programs do; only when that fails, or the new one fails before
// it has shown a frame, or it had to be made again three times within a minute (a driver in a reset
// loop), does the window give up and the renderer chain take over.
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <string>
#include <utility>

namespace ui {

class RendererRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  // Drops the renderer and makes a new one in its place; an error when none can be made.
  using Remake = std::function<std::expected<void, std::string>()>;

  static constexpr std::size_t MOST_REMAKES = 3;
  static constexpr std::chrono::minutes REMAKES_WITHIN{1};

  explicit RendererRecovery(Remake remake, std::function<Clock::time_point()> now = &Clock::now)
      : remake_(std::move(remake)), now_(std::move(now)) {}

  // Takes the outcome of one frame's present: a success passes; a failure of a renderer that has
  // shown frames is mended by a new renderer; otherwise the failure comes back, and the window
  // cannot go on.
  std::expected<void, std::string> presented(const std::expected<void, std::string>& result);

 private:
  Remake remake_;
  std::function<Clock::time_point()> now_;
  bool shown_ = false;                  // the renderer in use has shown at least one frame
  std::deque<Clock::time_point> made_;  // when the latest remakes were, oldest first
};

}  // namespace ui
