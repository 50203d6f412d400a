#pragma once
// A renderer that loses its device while the window runs (a graphics driver updated or reset) is
// made again in place, as Direct3D programs do; only when that fails, or the new one fails before
// it has shown a frame, does the window give up and the renderer chain take over.
#include <expected>
#include <functional>
#include <string>
#include <utility>

namespace ui {

class RendererRecovery {
 public:
  // Drops the renderer and makes a new one in its place; an error when none can be made.
  using Remake = std::function<std::expected<void, std::string>()>;

  explicit RendererRecovery(Remake remake) : remake_(std::move(remake)) {}

  // Takes the outcome of one frame's present: a success passes; a failure of a renderer that has
  // shown frames is mended by a new renderer; otherwise the failure comes back, and the window
  // cannot go on.
  std::expected<void, std::string> presented(const std::expected<void, std::string>& result);

 private:
  Remake remake_;
  bool shown_ = false;  // the renderer in use has shown at least one frame
};

}  // namespace ui
