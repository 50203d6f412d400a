#pragma once
// When a renderer that keeps its swap chain until the next frame (Vulkan) makes it again, and at
// which size: after the window's resize, or when the driver reports the chain out of date. The size
// it started at counts until the first resize, so a chain out of date before any resize (a renderer
// made again in place) is made again too, not left blank.
#include <optional>
#include <utility>

namespace ui {

class SwapChainSize {
 public:
  using Size = std::pair<unsigned, unsigned>;  // width, height in pixels

  explicit SwapChainSize(Size started) : size_(started) {}

  void resized(Size size) {
    size_ = size;
    due_ = true;
  }
  void out_of_date() { due_ = true; }
  // Whether frames wait for a new chain.
  bool due() const { return due_; }

  // The size to make the chain again at, once; none while nothing is due or the window has no area.
  std::optional<Size> take() {
    if (!due_ || size_.first == 0 || size_.second == 0) return std::nullopt;
    due_ = false;
    return size_;
  }

 private:
  Size size_;
  bool due_ = false;
};

}  // namespace ui
