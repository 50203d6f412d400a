#pragma once
// From a monitor's picture to a published frame: scaled to at most MAX_WIDTH, cropped to even
// sizes, compared with the last published one. Published frames are shared read-only and come back
// to a pool when their last reader drops them, so a steady stream of published pictures costs one
// allocation each (the shared count), not a picture's worth of memory.
#include <cstdint>
#include <memory>
#include <vector>

#include "video/downscale.h"

namespace video {

// One published picture, shared read-only once published.
struct CapturedFrame {
  std::vector<std::uint8_t> rgba;  // red, green, blue, alpha; rows top to bottom without padding
  std::uint32_t width = 0;         // even, at most MAX_WIDTH
  std::uint32_t height = 0;        // even
};

// The same size and the same bytes.
bool same_picture(const CapturedFrame& a, const CapturedFrame& b);

// Kept by the capture thread across passes.
class FrameMaker {
 public:
  FrameMaker();
  FrameMaker(const FrameMaker&) = delete;
  FrameMaker& operator=(const FrameMaker&) = delete;

  // Where the screen layer puts each picture; kept between passes.
  std::vector<std::uint8_t>& capture_buffer() { return captured_; }
  // Scales and crops the captured picture, of that size, into the next frame.
  void shape(Size captured);
  const CapturedFrame& next() const { return *next_; }
  // The next frame equals the last published one.
  bool unchanged() const;
  // The next frame, published: it becomes the last published one.
  std::shared_ptr<const CapturedFrame> publish();
  // Drops the last published frame, so that the next one counts as changed.
  void forget() { last_.reset(); }

 private:
  struct Pool;
  struct Recycle;
  std::shared_ptr<Pool> pool_;
  std::vector<std::uint8_t> captured_;
  std::unique_ptr<CapturedFrame> next_;
  std::shared_ptr<const CapturedFrame> last_;
  Scaler scaler_;
};

}  // namespace video
