#include "video/convert.h"

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/threads.h"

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

// A pass over the first blocks of a row pair, returning how many it did; row_pair does the rest.
using RowPass = std::size_t (*)(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* y_top,
                                std::uint8_t* y_bottom, std::uint8_t* u, std::uint8_t* v, std::size_t blocks);

std::size_t no_vector_pass(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*,
                           std::uint8_t*, std::uint8_t*, std::size_t) {
  return 0;
}

#if defined(__x86_64__)
// The same pass with AVX2, which the build's x86-64 baseline (SSE2) does not assume: chosen at run
// time. Every step is exact integer arithmetic; the bounds in the comments show that no lane
// overflows or saturates.

// A dword of four signed byte weights, in the pixel's byte order (R, G, B, A).
constexpr int weights(int r, int g, int b) {
  return static_cast<int>(static_cast<std::uint32_t>(r & 0xff) | static_cast<std::uint32_t>(g & 0xff) << 8 |
                          static_cast<std::uint32_t>(b & 0xff) << 16);
}

// Eight pixels with 128 taken off each byte, as signed bytes: maddubs then takes the luma weights
// (129 does not fit a signed byte) as its unsigned operand and the pixels as its signed one.
[[gnu::target("avx2")]] inline __m256i load_centred(const std::uint8_t* p) {
  return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8(-128));
}

// The luma of 32 centred pixels, in order.
[[gnu::target("avx2")]] inline __m256i luma32(__m256i p0, __m256i p1, __m256i p2, __m256i p3) {
  const __m256i w = _mm256_set1_epi32(weights(66, 129, 25));
  // maddubs gives 66(R−128) + 129(G−128) and 25(B−128) in neighbouring lanes, hadd adds them: each
  // pixel's sum lies in [−28160, 27940]. Adding 220·128 undoes the centring and 16·256 is the
  // offset: at most 60196, so the unsigned 16-bit lane holds it and >> 8 gives the luma.
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(220 * 128 + 16 * 256));
  const __m256i y01 = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_hadd_epi16(_mm256_maddubs_epi16(w, p0), _mm256_maddubs_epi16(w, p1)), bias), 8);
  const __m256i y23 = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_hadd_epi16(_mm256_maddubs_epi16(w, p2), _mm256_maddubs_epi16(w, p3)), bias), 8);
  // hadd and packus work within 128-bit halves: groups of four pixels come out as 0, 2, 4, 6, 1, 3,
  // 5, 7.
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(y01, y23),
                                     _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The rounded averages of four 2×2 blocks (eight columns of a row pair), 16-bit R, G, B, A per block.
[[gnu::target("avx2")]] inline __m256i block_averages(__m256i top, __m256i bottom) {
  // Puts each channel of a column pair side by side, so that maddubs with ones adds them.
  const __m256i pair_up = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5,
                                           2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(ones, _mm256_shuffle_epi8(top, pair_up)),
                                       _mm256_maddubs_epi16(ones, _mm256_shuffle_epi8(bottom, pair_up)));
  // Four centred values sum to s − 512, so (s + 2) >> 2 is (sum + 514) >> 2, from [2, 1022].
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(514)), 2);
}

// U and V of 16 blocks from their averages (four registers of four blocks), stored in order.
[[gnu::target("avx2")]] inline void chroma16(__m256i a0, __m256i a1, __m256i a2, __m256i a3, std::uint8_t* u,
                                             std::uint8_t* v) {
  // The averages fit bytes, the chroma weights signed bytes: maddubs again. Its lanes hold
  // −38R − 74G in [−28305, 0] and 112B, or 112R − 94G in [−23970, 28560] and −18B; the sums after
  // hadd lie within ±28560, all inside int16.
  const __m256i b01 = _mm256_packus_epi16(a0, a1);
  const __m256i b23 = _mm256_packus_epi16(a2, a3);
  const __m256i wu = _mm256_set1_epi32(weights(-38, -74, 112));
  const __m256i wv = _mm256_set1_epi32(weights(112, -94, -18));
  const __m256i su = _mm256_hadd_epi16(_mm256_maddubs_epi16(b01, wu), _mm256_maddubs_epi16(b23, wu));
  const __m256i sv = _mm256_hadd_epi16(_mm256_maddubs_epi16(b01, wv), _mm256_maddubs_epi16(b23, wv));
  // The arithmetic shift leaves [−112, 111]: packs does not saturate and adding 128 stays in a byte.
  __m256i uv = _mm256_packs_epi16(_mm256_srai_epi16(su, 8), _mm256_srai_epi16(sv, 8));
  // packs and hadd work within 128-bit halves: U's blocks lie as 0 1 4 5 8 9 12 13 in the first
  // quarter and 2 3 6 7 10 11 14 15 in the third, V's in the second and fourth. Swapping the middle
  // quarters gathers U below and V above, the byte shuffle puts each in order.
  uv = _mm256_permute4x64_epi64(uv, _MM_SHUFFLE(3, 1, 2, 0));
  uv = _mm256_shuffle_epi8(uv, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                                9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
  uv = _mm256_add_epi8(uv, _mm256_set1_epi8(-128));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(uv));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(uv, 1));
}

// row_pair's work, 16 blocks a step.
[[gnu::target("avx2")]] std::size_t row_pair_avx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                                  std::uint8_t* y_top, std::uint8_t* y_bottom,
                                                  std::uint8_t* u, std::uint8_t* v, std::size_t blocks) {
  std::size_t i = 0;
  for (; i + 16 <= blocks; i += 16) {
    const std::uint8_t* a = top + 8 * i;
    const std::uint8_t* c = bottom + 8 * i;
    const __m256i t0 = load_centred(a), t1 = load_centred(a + 32), t2 = load_centred(a + 64),
                  t3 = load_centred(a + 96);
    const __m256i b0 = load_centred(c), b1 = load_centred(c + 32), b2 = load_centred(c + 64),
                  b3 = load_centred(c + 96);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_top + 2 * i), luma32(t0, t1, t2, t3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_bottom + 2 * i), luma32(b0, b1, b2, b3));
    chroma16(block_averages(t0, b0), block_averages(t1, b1), block_averages(t2, b2), block_averages(t3, b3),
             u + i, v + i);
  }
  return i;
}

// The vector pass this processor can run. __builtin_cpu_supports also checks that the system saves
// the AVX registers.
RowPass vector_pass() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? row_pair_avx2 : no_vector_pass;
}
#else
RowPass vector_pass() { return no_vector_pass; }
#endif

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
  const RowPass pass = vector_pass();
  for (std::uint32_t row = 0; row < pairs_end; row += 2) {
    const std::uint8_t* top = rgba.data() + row * stride;
    std::uint8_t* y_top = out.y() + std::size_t{row} * width;
    std::uint8_t* u = out.u() + std::size_t{row / 2} * chroma_width;
    std::uint8_t* v = out.v() + std::size_t{row / 2} * chroma_width;
    const std::size_t done = pass(top, top + stride, y_top, y_top + width, u, v, full_blocks);
    row_pair(top + 8 * done, top + stride + 8 * done, y_top + 2 * done, y_top + width + 2 * done, u + done,
             v + done, full_blocks - done);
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
