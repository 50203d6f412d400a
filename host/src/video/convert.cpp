#include "video/convert.h"

#include <algorithm>
#include <cstddef>

#include "error.h"

namespace video {
namespace {

// The sums stay within 16 bits (66 + 129 + 25 = 220, and 220 · 255 < 65536; the chroma sums within
// ±112 · 255), so the arithmetic is written in 16-bit types: the compiler then packs eight pixels
// into one vector register instead of four.
inline std::uint8_t luma(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  std::uint16_t sum = static_cast<std::uint16_t>(66 * r + 129 * g + 25 * b);
  return static_cast<std::uint8_t>((sum >> 8) + 16);
}
inline std::uint8_t chroma_u(std::int16_t r, std::int16_t g, std::int16_t b) {
  std::int16_t sum = static_cast<std::int16_t>(-38 * r - 74 * g + 112 * b);
  return static_cast<std::uint8_t>((sum >> 8) + 128);
}
inline std::uint8_t chroma_v(std::int16_t r, std::int16_t g, std::int16_t b) {
  std::int16_t sum = static_cast<std::int16_t>(112 * r - 94 * g - 18 * b);
  return static_cast<std::uint8_t>((sum >> 8) + 128);
}
inline std::int16_t average(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
  return static_cast<std::int16_t>((a + b + c + d + 2) >> 2);
}

// One pass over a pair of rows: both rows' luma and the chroma of their 2×2 blocks, so every pixel
// is read once. No branches inside, so the compiler vectorises the loop.
void row_pair(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom,
              std::uint8_t* __restrict y_top, std::uint8_t* __restrict y_bottom, std::uint8_t* __restrict u,
              std::uint8_t* __restrict v, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint8_t* a = top + 8 * i;
    const std::uint8_t* c = bottom + 8 * i;
    y_top[2 * i] = luma(a[0], a[1], a[2]);
    y_top[2 * i + 1] = luma(a[4], a[5], a[6]);
    y_bottom[2 * i] = luma(c[0], c[1], c[2]);
    y_bottom[2 * i + 1] = luma(c[4], c[5], c[6]);
    std::int16_t r = average(a[0], a[4], c[0], c[4]);
    std::int16_t g = average(a[1], a[5], c[1], c[5]);
    std::int16_t b = average(a[2], a[6], c[2], c[6]);
    u[i] = chroma_u(r, g, b);
    v[i] = chroma_v(r, g, b);
  }
}

// Edges, rare enough for plain code: the block of rows `top` and `bottom` at columns `left` and
// `right` (the same column twice for an odd width's last block).
void edge_chroma(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t left, std::size_t right,
                 std::uint8_t* u, std::uint8_t* v) {
  const std::uint8_t* a = top + 4 * left;
  const std::uint8_t* b = top + 4 * right;
  const std::uint8_t* c = bottom + 4 * left;
  const std::uint8_t* d = bottom + 4 * right;
  std::int16_t red = average(a[0], b[0], c[0], d[0]);
  std::int16_t green = average(a[1], b[1], c[1], d[1]);
  std::int16_t blue = average(a[2], b[2], c[2], d[2]);
  *u = chroma_u(red, green, blue);
  *v = chroma_v(red, green, blue);
}

// An odd height's last row: its blocks pair the row with itself.
void last_row(const std::uint8_t* row, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) y[x] = luma(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
  for (std::size_t x = 0; x < width; x += 2) edge_chroma(row, row, x, std::min(x + 1, width - 1), u++, v++);
}

}  // namespace

void rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, I420& out) {
  const std::size_t stride = std::size_t{width} * 4;
  if (rgba.size() != stride * height) fatal("rgba_to_i420: the picture's bytes do not match its size");
  out.width = width;
  out.height = height;
  out.data.resize(out.luma_size() + 2 * out.chroma_size());
  const std::uint32_t full_blocks = width / 2;
  const std::uint32_t chroma_width = out.chroma_width();
  const std::uint32_t pairs_end = height - height % 2;
  for (std::uint32_t row = 0; row < pairs_end; row += 2) {
    const std::uint8_t* top = rgba.data() + row * stride;
    std::uint8_t* y_top = out.y() + std::size_t{row} * width;
    std::uint8_t* u = out.u() + std::size_t{row / 2} * chroma_width;
    std::uint8_t* v = out.v() + std::size_t{row / 2} * chroma_width;
    row_pair(top, top + stride, y_top, y_top + width, u, v, full_blocks);
    if (width % 2 != 0) {
      const std::size_t last = width - 1;
      y_top[last] = luma(top[4 * last], top[4 * last + 1], top[4 * last + 2]);
      const std::uint8_t* bottom = top + stride;
      y_top[width + last] = luma(bottom[4 * last], bottom[4 * last + 1], bottom[4 * last + 2]);
      edge_chroma(top, bottom, last, last, u + full_blocks, v + full_blocks);
    }
  }
  if (pairs_end != height) {
    last_row(rgba.data() + pairs_end * stride, out.y() + std::size_t{pairs_end} * width,
             out.u() + std::size_t{pairs_end / 2} * chroma_width,
             out.v() + std::size_t{pairs_end / 2} * chroma_width, width);
  }
}

}  // namespace video
