#pragma once
// The test viewer's video path: OpenH264's decoder, fed one Message::Video at a time, and the
// BT.601 limited-range conversion from its I420 pictures to RGB.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "logging/error.h"

class ISVCDecoder;

namespace h264 {

// An I420 picture with tightly packed planes; each chroma plane is half the size, rounded up.
struct Yuv {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> y, u, v;
};

class Decoder {
 public:
  static Result<Decoder> make();
  Decoder(Decoder&&) noexcept = default;
  Decoder& operator=(Decoder&&) noexcept = default;
  ~Decoder();

  // Decodes one access unit. None when it completed no picture; InvalidData when the stream is
  // broken (a picture whose reference is missing counts as broken: ask for a keyframe).
  Result<std::optional<Yuv>> decode(std::span<const std::uint8_t> access_unit);

 private:
  struct Release {
    void operator()(ISVCDecoder* decoder) const;
  };
  explicit Decoder(ISVCDecoder* decoder) : decoder_(decoder) {}
  std::unique_ptr<ISVCDecoder, Release> decoder_;
};

// Packed 8-bit RGB rows, the inverse of the host's BT.601 limited-range conversion.
std::vector<std::uint8_t> to_rgb(const Yuv& picture);

}  // namespace h264
