#include "video/frames.h"

#include <cstring>

#include "platform/threads.h"
#include "sync/guarded.h"

namespace video {
namespace {
// Enough for the slot, the comparison copy and two pictures in each of five encoders.
constexpr std::size_t POOL_LIMIT = 12;
}  // namespace

struct FrameMaker::Pool {
  Guarded<std::vector<std::unique_ptr<CapturedFrame>>> spare;

  std::unique_ptr<CapturedFrame> take() {
    {
      auto held = spare.lock();
      if (!held->empty()) {
        auto frame = std::move(held->back());
        held->pop_back();
        return frame;
      }
    }
    // Allocated outside the lock: a failure here must not leave the lock broken for the deleter.
    return std::make_unique<CapturedFrame>();
  }
};

// The deleter of published frames: the last reader, on whatever thread, hands the frame back.
struct FrameMaker::Recycle {
  std::shared_ptr<Pool> pool;
  void operator()(const CapturedFrame* frame) const;
};

bool same_picture(const CapturedFrame& a, const CapturedFrame& b) {
  return a.width == b.width && a.height == b.height && a.rgba.size() == b.rgba.size() &&
         std::memcmp(a.rgba.data(), b.rgba.data(), a.rgba.size()) == 0;
}

FrameMaker::FrameMaker() : pool_(std::make_shared<Pool>()), next_(std::make_unique<CapturedFrame>()) {
  pool_->spare.lock()->reserve(POOL_LIMIT);
}

void FrameMaker::shape(Size captured) {
  const std::size_t stride = std::size_t{captured.width} * 4;
  if (captured_.size() != stride * captured.height)
    fatal("FrameMaker::shape: the picture's bytes do not match its size");
  const Size scaled = scaled_size(captured);
  const Size published = published_size(captured);
  CapturedFrame& frame = *next_;
  frame.width = published.width;
  frame.height = published.height;
  if (scaled != captured) {
    scaler_.resize(captured_, captured, scaled, published.height, frame.rgba);
  } else if (published == captured) {
    // The common case needs no copy: the captured buffer becomes the frame's, and the frame's old
    // storage takes the next capture.
    frame.rgba.swap(captured_);
  } else {
    const std::size_t row = std::size_t{published.width} * 4;
    frame.rgba.resize(row * published.height);
    for (std::uint32_t y = 0; y < published.height; ++y)
      std::memcpy(frame.rgba.data() + y * row, captured_.data() + y * stride, row);
  }
}

bool FrameMaker::unchanged() const { return last_ && same_picture(*last_, *next_); }

std::shared_ptr<const CapturedFrame> FrameMaker::publish() {
  std::shared_ptr<const CapturedFrame> frame(next_.release(), Recycle{pool_});
  next_ = pool_->take();
  last_ = frame;
  return frame;
}

void FrameMaker::Recycle::operator()(const CapturedFrame* frame) const {
  // The frame was made mutable and only shared as const: taking it back is sound.
  std::unique_ptr<CapturedFrame> owned(const_cast<CapturedFrame*>(frame));
  auto spare = pool->spare.lock();
  if (spare->size() < POOL_LIMIT) spare->push_back(std::move(owned));
}

}  // namespace video
