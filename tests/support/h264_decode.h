#pragma once
// OpenH264's decoder, as a viewer uses it: the host's encoded pictures back to I420, and I420 back to
// colours, so tests can compare what the viewer would see with what was captured.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "video/convert.h"

class ISVCDecoder;

namespace h264_test {

class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // One access unit; the picture it completes, none when it completes none or is refused.
  std::optional<video::I420> decode(std::span<const std::uint8_t> bytes);

 private:
  ISVCDecoder* decoder_ = nullptr;
};

// True when the access unit holds a slice of an IDR picture (NAL unit type 5).
bool has_idr_slice(std::span<const std::uint8_t> bytes);

// The colour of one pixel (BT.601 limited range back to red, green, blue; rounded and clamped).
std::array<int, 3> rgb_at(const video::I420& picture, std::uint32_t x, std::uint32_t y);

// The mean absolute difference of all samples of the three planes; pictures of different sizes
// give 256.
double mean_plane_difference(const video::I420& a, const video::I420& b);

// True when each colour channel differs by at most `tolerance`.
bool within(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance);

}  // namespace h264_test
