#include "video/downscale.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/threads.h"

namespace video {
namespace {

constexpr int WEIGHT_BITS = 14;
// The vertical pass keeps 7 bits below the byte: 255 << 7 still fits 16 bits, and the horizontal
// pass's sums (weights of 14 bits) stay below 2^31.
constexpr int KEPT_BITS = 7;
constexpr int VERTICAL_SHIFT = WEIGHT_BITS - KEPT_BITS;
constexpr int HORIZONTAL_SHIFT = WEIGHT_BITS + KEPT_BITS;

void vertical(const std::uint8_t* first_row, std::size_t stride, const std::int16_t* weights,
              std::uint32_t taps, std::int32_t* __restrict sum, std::int16_t* __restrict mixed,
              std::size_t n) {
  const std::int16_t w0 = weights[0];
  for (std::size_t x = 0; x < n; ++x) sum[x] = w0 * static_cast<std::int16_t>(first_row[x]);
  for (std::uint32_t t = 1; t < taps; ++t) {
    const std::int16_t w = weights[t];
    if (w == 0) continue;
    const std::uint8_t* __restrict row = first_row + t * stride;
    for (std::size_t x = 0; x < n; ++x) sum[x] += w * static_cast<std::int16_t>(row[x]);
  }
  constexpr std::int32_t half = 1 << (VERTICAL_SHIFT - 1);
  for (std::size_t x = 0; x < n; ++x) mixed[x] = static_cast<std::int16_t>((sum[x] + half) >> VERTICAL_SHIFT);
}

// The four channels of a pixel side by side fill one vector register.
void horizontal(const std::int16_t* __restrict mixed, const std::uint32_t* __restrict first,
                const std::int16_t* __restrict weights, std::uint32_t taps, std::uint8_t* __restrict out,
                std::size_t n) {
  constexpr std::int32_t half = 1 << (HORIZONTAL_SHIFT - 1);
  for (std::size_t x = 0; x < n; ++x) {
    const std::int16_t* p = mixed + std::size_t{first[x]} * 4;
    const std::int16_t* w = weights + x * taps;
    std::int32_t r = half, g = half, b = half, a = half;
    for (std::uint32_t t = 0; t < taps; ++t) {
      r += w[t] * p[4 * t];
      g += w[t] * p[4 * t + 1];
      b += w[t] * p[4 * t + 2];
      a += w[t] * p[4 * t + 3];
    }
    out[4 * x] = static_cast<std::uint8_t>(r >> HORIZONTAL_SHIFT);
    out[4 * x + 1] = static_cast<std::uint8_t>(g >> HORIZONTAL_SHIFT);
    out[4 * x + 2] = static_cast<std::uint8_t>(b >> HORIZONTAL_SHIFT);
    out[4 * x + 3] = static_cast<std::uint8_t>(a >> HORIZONTAL_SHIFT);
  }
}

}  // namespace

Size scaled_size(Size captured) {
  if (captured.width <= MAX_WIDTH) return captured;
  // 64 bits: a tall monitor's height × 1920 may not fit 32.
  auto height = static_cast<std::uint32_t>(std::uint64_t{captured.height} * MAX_WIDTH / captured.width);
  return {MAX_WIDTH, height};
}

Size published_size(Size captured) {
  Size scaled = scaled_size(captured);
  return {scaled.width & ~1u, scaled.height & ~1u};
}

namespace {

// Output position i covers source positions around (i + 0.5) · from / to; source position j sits at
// j + 0.5. A tent of half-width `support` (the reduction factor, at least 1) weighs them; positions
// beyond the edge count as the edge pixel. Calls visit(position, weight) for each that counts.
template <class Visit>
void contributions(std::uint32_t from, std::uint32_t to, std::uint32_t i, Visit&& visit) {
  const double scale = static_cast<double>(from) / to;
  const double support = std::max(1.0, scale);
  const double center = (i + 0.5) * scale;
  const auto lo = static_cast<std::int64_t>(std::floor(center - support - 0.5));
  const auto hi = static_cast<std::int64_t>(std::ceil(center + support - 0.5));
  const auto last = static_cast<std::int64_t>(from) - 1;
  for (std::int64_t j = lo; j <= hi; ++j) {
    const double weight = 1.0 - std::abs(j + 0.5 - center) / support;
    if (weight > 0) visit(static_cast<std::uint32_t>(std::clamp<std::int64_t>(j, 0, last)), weight);
  }
}

}  // namespace

void Scaler::make_axis(Axis& axis, std::uint32_t from, std::uint32_t to) {
  axis.from = from;
  axis.to = to;
  axis.first.assign(to, from);
  // The widest window decides the number of taps: no more than the widest needs.
  std::uint32_t taps = 1;
  for (std::uint32_t i = 0; i < to; ++i) {
    std::uint32_t low = from, high = 0;
    contributions(from, to, i, [&](std::uint32_t j, double) {
      low = std::min(low, j);
      high = std::max(high, j);
    });
    axis.first[i] = low;
    taps = std::max(taps, high - low + 1);
  }
  axis.taps = taps;
  axis.weights.assign(std::size_t{to} * taps, 0);
  std::vector<double> exact(taps);
  for (std::uint32_t i = 0; i < to; ++i) {
    // A window that would pass the right edge starts earlier instead.
    const std::uint32_t start = std::min(axis.first[i], from - taps);
    std::fill(exact.begin(), exact.end(), 0.0);
    double total = 0;
    contributions(from, to, i, [&](std::uint32_t j, double weight) {
      exact[j - start] += weight;
      total += weight;
    });
    // Rounded to fixed point, with the rounding's remainder on the largest weight so that every
    // window sums to exactly 1 and a flat picture stays flat.
    std::int16_t* weights = axis.weights.data() + std::size_t{i} * taps;
    std::int32_t sum = 0;
    std::size_t largest = 0;
    for (std::size_t t = 0; t < taps; ++t) {
      weights[t] = static_cast<std::int16_t>(std::lround(exact[t] / total * (1 << WEIGHT_BITS)));
      sum += weights[t];
      if (weights[t] > weights[largest]) largest = t;
    }
    weights[largest] = static_cast<std::int16_t>(weights[largest] + (1 << WEIGHT_BITS) - sum);
    axis.first[i] = start;
  }
}

void Scaler::resize(std::span<const std::uint8_t> src, Size from, Size to, std::uint32_t rows,
                    std::vector<std::uint8_t>& dst) {
  const std::size_t stride = std::size_t{from.width} * 4;
  if (src.size() != stride * from.height) fatal("Scaler::resize: the picture's bytes do not match its size");
  rows = std::min(rows, to.height);
  if (from.width == 0 || from.height == 0 || to.width == 0) rows = 0;
  dst.resize(std::size_t{to.width} * 4 * rows);
  if (rows == 0) return;
  if (columns_.from != from.width || columns_.to != to.width) make_axis(columns_, from.width, to.width);
  if (rows_.from != from.height || rows_.to != to.height) make_axis(rows_, from.height, to.height);
  sum_.resize(stride);
  mixed_.resize(stride);
  const std::size_t out_stride = std::size_t{to.width} * 4;
  for (std::uint32_t r = 0; r < rows; ++r) {
    vertical(src.data() + rows_.first[r] * stride, stride, rows_.weights.data() + std::size_t{r} * rows_.taps,
             rows_.taps, sum_.data(), mixed_.data(), stride);
    horizontal(mixed_.data(), columns_.first.data(), columns_.weights.data(), columns_.taps,
               dst.data() + r * out_stride, to.width);
  }
}

}  // namespace video
