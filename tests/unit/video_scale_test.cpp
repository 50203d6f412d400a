/*
 * Tests the downscaler. published_size caps the width at 1920, keeps the aspect ratio and drops an
 * odd last column and row, while scaled_size does the scaling alone. Scaler::resize is compared
 * with a plain floating-point tent filter over sizes that shrink, stay the same or grow. Flat
 * pictures must come back exactly, gradients and noise within one of the reference, and asking for
 * fewer rows must give the top of the full result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "video/downscale.h"

namespace {

using video::Size;

struct PublishedRow {
  Size captured;
  Size published;
};

TEST(PublishedSize, WidePicturesShrinkToMaxWidthAndOddSizesLoseTheirLastColumnAndRow) {
  // For example, 3840x1600 halves to 1920x800, and 5120 to 1920 is a factor of 0.375, so 3000000
  // rows become 1125000. A 1x1 picture loses its odd column and row and becomes 0x0.
  const PublishedRow rows[] = {
      {{2560, 1440}, {1920, 1080}},
      {{3840, 1600}, {1920, 800}},
      {{1366, 768}, {1366, 768}},
      {{1365, 767}, {1364, 766}},
      {{1920, 1080}, {1920, 1080}},
      {{1921, 1081}, {1920, 1080}},
      {{3840, 2161}, {1920, 1080}},
      {{5120, 3000000}, {1920, 1125000}},
      {{1, 1}, {0, 0}},
      {{0, 0}, {0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.captured.width << "x" << row.captured.height);
    EXPECT_EQ(video::published_size(row.captured), row.published);
  }
  // Scaling alone keeps an odd height; the crop drops it.
  EXPECT_EQ(video::scaled_size({3840, 2161}), (Size{1920, 1080}));
  // The expected heights are truncated: 1001 × 0.96 = 960.96 is expected as 960.
  EXPECT_EQ(video::scaled_size({2000, 1001}), (Size{1920, 960}));
}

// The filter written out plainly in floating point: a tent of half-width max(1, from / to) around
// each output pixel's centre, pixels beyond the edge counted as the edge pixel, vertical pass then
// horizontal, rounded once at the end.
std::vector<std::uint8_t> reference(const std::vector<std::uint8_t>& src, Size from, Size to) {
  auto weights = [](std::uint32_t in, std::uint32_t out, std::uint32_t i) {
    // Output pixel i is centred at (i+0.5)·scale in input coordinates. For example, from 256 to
    // 192 the scale is 4/3, so pixel 0 centres at about 0.667 and the tent reaches 4/3 to each
    // side.
    const double scale = double(in) / out, support = std::max(1.0, scale), center = (i + 0.5) * scale;
    std::vector<double> w(in, 0.0);
    // The loop runs one pixel beyond the support on each side. Indexes outside [0, in) are
    // clamped, so the edge pixel takes the weight that falls past the border.
    for (auto j = static_cast<long>(std::floor(center - support - 1)); j <= long(center + support + 1); ++j) {
      double weight = 1.0 - std::abs(j + 0.5 - center) / support;
      if (weight > 0) w[static_cast<std::size_t>(std::clamp<long>(j, 0, long(in) - 1))] += weight;
    }
    double total = 0;
    for (double x : w) total += x;
    // Normalising makes the weights sum to one, so a flat input comes back unchanged whatever the
    // clamped edge weights add up to.
    for (double& x : w) x /= total;
    return w;
  };
  // mid holds the vertically filtered picture at source width and target height, unrounded, so
  // rounding happens only once.
  std::vector<double> mid(std::size_t{from.width} * to.height * 4, 0.0);
  for (std::uint32_t y = 0; y < to.height; ++y) {
    auto w = weights(from.height, to.height, y);
    for (std::uint32_t j = 0; j < from.height; ++j)
      if (w[j] > 0)
        for (std::size_t x = 0; x < std::size_t{from.width} * 4; ++x)
          mid[std::size_t{y} * from.width * 4 + x] += w[j] * src[std::size_t{j} * from.width * 4 + x];
  }
  std::vector<std::uint8_t> out(std::size_t{to.width} * to.height * 4);
  for (std::uint32_t x = 0; x < to.width; ++x) {
    auto w = weights(from.width, to.width, x);
    for (std::uint32_t y = 0; y < to.height; ++y)
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (std::uint32_t j = 0; j < from.width; ++j)
          if (w[j] > 0) sum += w[j] * mid[(std::size_t{y} * from.width + j) * 4 + c];
        // Rounding happens once here, giving the reference that the scaler must match within one.
        out[(std::size_t{y} * to.width + x) * 4 + c] = static_cast<std::uint8_t>(std::lround(sum));
      }
  }
  return out;
}

int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  // The uint8_t values promote to int, so the difference can go negative before abs.
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

enum class Content { Flat, Gradient, Noise };

std::vector<std::uint8_t> picture(Size size, Content content) {
  std::vector<std::uint8_t> rgba(std::size_t{size.width} * size.height * 4);
  // The fixed seed gives the same noise on every run.
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < size.height; ++y)
    for (std::uint32_t x = 0; x < size.width; ++x)
      for (int c = 0; c < 4; ++c) {
        std::uint8_t v = 0;
        if (content == Content::Flat) v = static_cast<std::uint8_t>(40 + 60 * c);
        if (content == Content::Gradient)
          v = static_cast<std::uint8_t>((x * 255 / size.width + y * c) & 0xff);
        if (content == Content::Noise) v = static_cast<std::uint8_t>(rng());
        rgba[(std::size_t{y} * size.width + x) * 4 + c] = v;
      }
  return rgba;
}

struct ScaleRow {
  Size from;
  Size to;
};

// The factors of the published sizes (4/3 and 2) on small pictures, plus uneven, barely shrinking,
// extreme and growing ones, whose windows meet the edges in every way.
const ScaleRow SCALES[] = {
    {{256, 144}, {192, 108}}, {{384, 160}, {192, 80}}, {{1921, 5}, {1920, 4}}, {{7, 5}, {3, 2}},
    {{100, 60}, {17, 9}},     {{40, 3}, {40, 3}},      {{64, 64}, {1, 1}},     {{1000, 7}, {999, 6}},
    {{333, 17}, {100, 16}},   {{5, 5}, {4, 4}},        {{3, 3}, {7, 5}},       {{2, 1}, {1, 1}},
};

TEST(Scaler, FlatPicturesStayExactlyFlat) {
  video::Scaler scaler;
  std::vector<std::uint8_t> out;
  for (const auto& row : SCALES) {
    SCOPED_TRACE(testing::Message() << row.from.width << "x" << row.from.height);
    // The fourth argument is the number of output rows to make, here the full height.
    scaler.resize(picture(row.from, Content::Flat), row.from, row.to, row.to.height, out);
    ASSERT_EQ(out.size(), std::size_t{row.to.width} * row.to.height * 4);
    // Flat input of 40, 100, 160 and 220 per channel must come back exactly.
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 40 + 60 * (i % 4)) << "byte " << i;
  }
}

TEST(Scaler, GradientsAndNoiseAreWithinOneOfThePlainFilter) {
  video::Scaler scaler;  // one scaler for all sizes: its kept weights must follow each change
  std::vector<std::uint8_t> out;
  for (Content content : {Content::Gradient, Content::Noise}) {
    for (const auto& row : SCALES) {
      SCOPED_TRACE(testing::Message()
                   << row.from.width << "x" << row.from.height << " content " << static_cast<int>(content));
      auto src = picture(row.from, content);
      scaler.resize(src, row.from, row.to, row.to.height, out);
      EXPECT_LE(max_difference(out, reference(src, row.from, row.to)), 1);
    }
  }
}

TEST(Scaler, FewerRowsGiveTheTopOfTheFullResult) {
  const Size from{300, 201}, to{192, 128};
  auto src = picture(from, Content::Noise);
  video::Scaler scaler;
  std::vector<std::uint8_t> full, top;
  scaler.resize(src, from, to, to.height, full);
  // 127 of the 128 rows; they must equal the first 127 rows of the full run byte for byte.
  scaler.resize(src, from, to, 127, top);
  ASSERT_EQ(top.size(), std::size_t{192} * 127 * 4);
  EXPECT_TRUE(std::equal(top.begin(), top.end(), full.begin()));
}

}  // namespace
