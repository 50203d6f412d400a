#pragma once
// OpenH264's decoder, as a viewer uses it: the host's encoded pictures back to I420, and I420 back to
// colours (the inverse of the host's BT.601 limited-range conversion). The test viewer decodes its
// video with it, and the tests compare what a viewer would see with what was captured.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "video/convert.h"

class ISVCDecoder;

namespace h264 {

class Decoder {
 public:
  static Result<Decoder> make();
  Decoder(Decoder&&) noexcept = default;
  Decoder& operator=(Decoder&&) noexcept = default;
  ~Decoder();

  // Decodes one access unit. None when it completed no picture; InvalidData when the stream is
  // broken (a picture whose reference is missing counts as broken: ask for a keyframe).
  Result<std::optional<video::I420>> decode(std::span<const std::uint8_t> access_unit);

 private:
  struct Release {
    void operator()(ISVCDecoder* decoder) const;
  };
  explicit Decoder(ISVCDecoder* decoder) : decoder_(decoder) {}
  std::unique_ptr<ISVCDecoder, Release> decoder_;
};

// The colour of one pixel: red, green, blue, each 0 to 255.
std::array<int, 3> rgb_at(const video::I420& picture, std::uint32_t x, std::uint32_t y);
// The whole picture as packed 8-bit RGB rows.
std::vector<std::uint8_t> to_rgb(const video::I420& picture);

// True when the access unit holds a slice of an IDR picture (NAL unit type 5).
bool has_idr_slice(std::span<const std::uint8_t> bytes);

// The mean absolute difference of all samples of the three planes; pictures of different sizes
// give 256.
double mean_plane_difference(const video::I420& a, const video::I420& b);

// True when each colour channel differs by at most `tolerance`.
bool within(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance);

}  // namespace h264
