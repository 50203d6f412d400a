#pragma once
// One viewer's H.264 encoder: OpenH264 in its screen-content real-time mode, made for one picture
// size. The bytes it returns are what Message::Video carries.
#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"
#include "video/convert.h"

class ISVCEncoder;

namespace video {

inline constexpr int TARGET_BITRATE = 4'000'000;
inline constexpr float MAX_FRAME_RATE = 30.0f;

struct EncodedPicture {
  std::vector<std::uint8_t> data;  // the bitstream of all layers in order; empty for a skipped picture
  bool keyframe = false;           // an IDR or I picture
};

// Made for one picture size at a time; a picture of another size needs a new library encoder.
class Encoder {
 public:
  // Makes a new library encoder when there is none or its size differs from this one, with every
  // setting other than the usage, the bit rate and the frame rate at the library's default. The
  // old one is released only when the new one stands. True when a new one was made; the error text
  // is the library's.
  Result<bool> prepare(std::uint32_t width, std::uint32_t height);
  bool ready() const { return encoder_ != nullptr; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // The next picture is encoded as an IDR picture.
  void force_intra();
  // One picture of the prepared size, at time stamp 0. The result's bytes are one allocation.
  Result<EncodedPicture> encode(const I420& picture);

 private:
  struct Release {
    void operator()(ISVCEncoder* encoder) const;
  };
  std::unique_ptr<ISVCEncoder, Release> encoder_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace video
