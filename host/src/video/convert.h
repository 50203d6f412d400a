#pragma once
// Captured RGBA pictures to the encoder's I420 input: BT.601 limited range in integer arithmetic,
// bit-exact to the formula the viewers were built against. Pure computation.
#include <cstdint>
#include <span>
#include <vector>

namespace video {

// Three planes in one buffer: luma (width × height), then U and V (each half the size, rounded
// up). Strides are the plane widths.
struct I420 {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::uint32_t chroma_width() const { return (width + 1) / 2; }
  std::uint32_t chroma_height() const { return (height + 1) / 2; }
  std::size_t luma_size() const { return std::size_t{width} * height; }
  std::size_t chroma_size() const { return std::size_t{chroma_width()} * chroma_height(); }
  std::uint8_t* y() { return data.data(); }
  std::uint8_t* u() { return data.data() + luma_size(); }
  std::uint8_t* v() { return data.data() + luma_size() + chroma_size(); }
  const std::uint8_t* y() const { return data.data(); }
  const std::uint8_t* u() const { return data.data() + luma_size(); }
  const std::uint8_t* v() const { return data.data() + luma_size() + chroma_size(); }
};

// Per pixel Y = ((66·R + 129·G + 25·B) >> 8) + 16. Per 2×2 block, with R, G, B the rounded averages
// ((a + b + c + d + 2) >> 2), U = ((−38·R − 74·G + 112·B) >> 8) + 128 and
// V = ((112·R − 94·G − 18·B) >> 8) + 128. A block cut off by an odd width or height repeats the
// last column or row. Alpha is ignored. `rgba` holds width × height pixels, rows without padding;
// `out` keeps its storage when it is large enough.
void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, I420& out);

}  // namespace video
