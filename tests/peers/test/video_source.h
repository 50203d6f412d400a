#pragma once
// Video for the viewer's tests: a synthetic picture, the host's RGB to I420 conversion and
// OpenH264's encoder with the host's settings, so a test can make the stream a host would send.
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "video/convert.h"
#include "wire/message.h"
#include "png.h"

class ISVCEncoder;

namespace video_source {

// Colour bars over a grey ramp; `shift` moves the bars sideways, for a picture that changes.
png::Image test_pattern(std::uint32_t width, std::uint32_t height, std::uint32_t shift = 0);

// The host's own conversion of a captured picture (BT.601 limited range).
video::I420 to_i420(const png::Image& image);

// Per-channel differences between two pictures of one size.
struct Difference {
  double mean = 0;
  int largest = 0;
};
Difference compare(const png::Image& a, const png::Image& b);

class Encoder {
 public:
  static Result<Encoder> make(std::uint32_t width, std::uint32_t height);
  Encoder(Encoder&&) noexcept = default;
  Encoder& operator=(Encoder&&) noexcept = default;
  ~Encoder();

  // One picture as the host would send it; `keyframe` forces an intra picture.
  Result<Message::Video> encode(const png::Image& image, bool keyframe = false);

 private:
  struct Release {
    void operator()(ISVCEncoder* encoder) const;
  };
  Encoder(ISVCEncoder* encoder, std::uint32_t width, std::uint32_t height)
      : encoder_(encoder), width_(width), height_(height) {}
  std::unique_ptr<ISVCEncoder, Release> encoder_;
  std::uint32_t width_;
  std::uint32_t height_;
};

}  // namespace video_source
