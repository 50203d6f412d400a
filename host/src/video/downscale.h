#pragma once
// Shrinking captured pictures to the published width: a separable tent (triangle) filter whose
// support is widened by the reduction factor, in fixed-point arithmetic. The weights are made once
// per pair of sizes and kept, so a steady stream of pictures allocates nothing.
#include <cstdint>
#include <span>
#include <vector>

namespace video {

inline constexpr std::uint32_t MAX_WIDTH = 1920;

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size a monitor's picture is published at: wider than MAX_WIDTH, it is scaled to that width
// and the height alike (truncated); then both are rounded down to even numbers, dropping the last
// column and row.
Size scaled_size(Size captured);
Size published_size(Size captured);

class Scaler {
 public:
  // Resizes `src` (from.width × from.height RGBA pixels, rows without padding) to `to` and writes
  // the top `rows` rows of the result (at most to.height) into `dst`, resized to fit.
  void resize(std::span<const std::uint8_t> src, Size from, Size to, std::uint32_t rows,
              std::vector<std::uint8_t>& dst);

 private:
  // For each output position: the first source position and `taps` weights (summing to
  // 1 << WEIGHT_BITS), several of them zero where the window is narrower.
  struct Axis {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::uint32_t taps = 0;
    std::vector<std::uint32_t> first;
    std::vector<std::int16_t> weights;
  };
  static void make_axis(Axis& axis, std::uint32_t from, std::uint32_t to);

  Axis columns_;
  Axis rows_;
  std::vector<std::int32_t> sum_;    // one output row's vertical sums, per byte of a source row
  std::vector<std::int16_t> mixed_;  // the same, rounded to 16 bits
};

}  // namespace video
