#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "video/convert.h"

namespace {

using video::I420;

// The formula written out once per sample, with the edge's pixels counted again where a block is
// cut off: the reference the vectorised conversion must match bit for bit.
I420 reference(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  I420 out;
  out.width = width;
  out.height = height;
  out.data.resize(out.luma_size() + 2 * out.chroma_size());
  auto px = [&](std::uint32_t x, std::uint32_t y, int c) {
    return int{rgba[(std::size_t{y} * width + x) * 4 + c]};
  };
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      out.y()[std::size_t{y} * width + x] =
          static_cast<std::uint8_t>(((66 * px(x, y, 0) + 129 * px(x, y, 1) + 25 * px(x, y, 2)) >> 8) + 16);
  for (std::uint32_t by = 0; by < out.chroma_height(); ++by) {
    for (std::uint32_t bx = 0; bx < out.chroma_width(); ++bx) {
      std::uint32_t x0 = 2 * bx, x1 = std::min(2 * bx + 1, width - 1);
      std::uint32_t y0 = 2 * by, y1 = std::min(2 * by + 1, height - 1);
      int avg[3];
      for (int c = 0; c < 3; ++c)
        avg[c] = (px(x0, y0, c) + px(x1, y0, c) + px(x0, y1, c) + px(x1, y1, c) + 2) >> 2;
      std::size_t at = std::size_t{by} * out.chroma_width() + bx;
      out.u()[at] = static_cast<std::uint8_t>(((-38 * avg[0] - 74 * avg[1] + 112 * avg[2]) >> 8) + 128);
      out.v()[at] = static_cast<std::uint8_t>(((112 * avg[0] - 94 * avg[1] - 18 * avg[2]) >> 8) + 128);
    }
  }
  return out;
}

std::vector<std::uint8_t> solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
    rgba[i + 3] = 255;
  }
  return rgba;
}

struct ColourRow {
  const char* name;
  std::uint8_t r, g, b;
  std::uint8_t y, u, v;  // worked out by hand from the formula
};

TEST(RgbaToI420, PlainColoursGiveTheFormulasValues) {
  const ColourRow rows[] = {
      {"black", 0, 0, 0, 16, 128, 128},      {"white", 255, 255, 255, 235, 128, 128},
      {"red", 255, 0, 0, 81, 90, 239},       {"green", 0, 255, 0, 144, 54, 34},
      {"blue", 0, 0, 255, 40, 239, 110},     {"grey", 128, 128, 128, 126, 128, 128},
      {"yellow", 255, 255, 0, 210, 16, 145}, {"alpha ignored", 0, 0, 0, 16, 128, 128},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto rgba = solid(4, 2, row.r, row.g, row.b);
    if (std::string_view(row.name) == "alpha ignored")
      for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 7;
    I420 out;
    video::rgba_to_i420(rgba, 4, 2, out);
    ASSERT_EQ(out.data.size(), 8u + 2 + 2);
    EXPECT_TRUE(std::all_of(out.y(), out.y() + 8, [&](std::uint8_t v) { return v == row.y; }));
    EXPECT_EQ(out.u()[0], row.u);
    EXPECT_EQ(out.v()[0], row.v);
    EXPECT_EQ(out.u()[1], row.u);
    EXPECT_EQ(out.v()[1], row.v);
  }
}

TEST(RgbaToI420, ChromaTakesTheRoundedAverageOfTheBlock) {
  // Red 0, 1, 1, 1 averages to (3 + 2) >> 2 = 1; blue 255, 255, 255, 0 to (765 + 2) >> 2 = 191.
  std::vector<std::uint8_t> rgba = {0, 0, 255, 255, 1, 0, 255, 255,   // top row
                                    1, 0, 255, 255, 1, 0, 0,   255};  // bottom row
  I420 out;
  video::rgba_to_i420(rgba, 2, 2, out);
  EXPECT_EQ(out.u()[0], ((-38 * 1 + 112 * 191) >> 8) + 128);
  EXPECT_EQ(out.v()[0], ((112 * 1 - 18 * 191) >> 8) + 128);
}

// Sizes around the vector widths and odd sizes whose last column, row or corner block is cut off.
TEST(RgbaToI420, MatchesTheFormulaExactlyOnRandomPicturesOfManySizes) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1},   {2, 2},    {3, 3},   {1, 4},  {5, 1},
                                                           {17, 9},  {34, 6},   {33, 7},  {64, 2}, {66, 3},
                                                           {130, 5}, {1366, 4}, {1365, 3}};
  std::mt19937 rng(42);
  I420 out;  // reused across sizes, as the encoder thread reuses it
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    for (auto& b : rgba) b = static_cast<std::uint8_t>(rng());
    video::rgba_to_i420(rgba, width, height, out);
    I420 want = reference(rgba, width, height);
    EXPECT_EQ(out.width, width);
    EXPECT_EQ(out.height, height);
    EXPECT_EQ(out.data, want.data);
  }
}

// Every colour once as a whole 2×2 block, so that each luma input and each chroma average meets
// the vector pass: one 512×512 picture per red value, green along the rows, blue down the columns,
// alpha changing from pixel to pixel.
TEST(RgbaToI420, EveryColourGivesTheFormulasValues) {
  constexpr std::uint32_t SIDE = 512;
  std::vector<std::uint8_t> rgba(std::size_t{SIDE} * SIDE * 4);
  I420 out;
  int wrong = 0;
  for (int r = 0; r < 256; ++r) {
    for (std::uint32_t y = 0; y < SIDE; ++y) {
      for (std::uint32_t x = 0; x < SIDE; ++x) {
        std::uint8_t* px = &rgba[(std::size_t{y} * SIDE + x) * 4];
        px[0] = static_cast<std::uint8_t>(r);
        px[1] = static_cast<std::uint8_t>(x / 2);
        px[2] = static_cast<std::uint8_t>(y / 2);
        px[3] = static_cast<std::uint8_t>(x * 7 + y);
      }
    }
    video::rgba_to_i420(rgba, SIDE, SIDE, out);
    for (int b = 0; b < 256; ++b) {
      for (int g = 0; g < 256; ++g) {
        const int want_y = ((66 * r + 129 * g + 25 * b) >> 8) + 16;
        const int want_u = ((-38 * r - 74 * g + 112 * b) >> 8) + 128;
        const int want_v = ((112 * r - 94 * g - 18 * b) >> 8) + 128;
        const std::uint8_t* y = out.y() + std::size_t{2 * SIDE} * b + 2 * g;
        const std::size_t at = std::size_t{256} * b + g;
        if (y[0] != want_y || y[1] != want_y || y[SIDE] != want_y || y[SIDE + 1] != want_y ||
            out.u()[at] != want_u || out.v()[at] != want_v) {
          if (++wrong <= 5) ADD_FAILURE() << "R " << r << " G " << g << " B " << b;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(RgbaToI420, OddSizesLastColumnAndRowCountTheirPixelsTwice) {
  // 3×3: blue in the last column, red in the last row, green in the corner.
  std::vector<std::uint8_t> rgba = solid(3, 3, 0, 0, 0);
  auto set = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::size_t at = (std::size_t{y} * 3 + x) * 4;
    rgba[at] = r;
    rgba[at + 1] = g;
    rgba[at + 2] = b;
  };
  set(2, 0, 0, 0, 255);
  set(2, 1, 0, 0, 255);
  set(0, 2, 255, 0, 0);
  set(1, 2, 255, 0, 0);
  set(2, 2, 0, 255, 0);
  I420 out;
  video::rgba_to_i420(rgba, 3, 3, out);
  ASSERT_EQ(out.chroma_width(), 2u);
  ASSERT_EQ(out.chroma_height(), 2u);
  EXPECT_EQ(out.y()[2], 40);   // blue
  EXPECT_EQ(out.y()[6], 81);   // red
  EXPECT_EQ(out.y()[8], 144);  // green
  EXPECT_EQ(out.u()[1], 239);  // the right blocks: all blue
  EXPECT_EQ(out.v()[1], 110);
  EXPECT_EQ(out.u()[2], 90);  // the bottom-left block: all red
  EXPECT_EQ(out.v()[2], 239);
  EXPECT_EQ(out.u()[3], 54);  // the corner: all green
  EXPECT_EQ(out.v()[3], 34);
}

}  // namespace
