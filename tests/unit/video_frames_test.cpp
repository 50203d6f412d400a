/*
 * Tests video::FrameMaker. A picture is written into its capture buffer, shaped to a published
 * size by shape(), and handed out by publish(). The tests check the published sizes, that cropping
 * keeps the top-left pixels, and that unchanged() compares against the last published picture and
 * is reset by forget(). They also check the frame pool: published storage is reused once dropped,
 * but never while a reader holds it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "video/frames.h"

namespace {

using video::Size;

// Every pixel different, so a wrong crop or a lost row shows.
void draw(std::vector<std::uint8_t>& rgba, Size size, std::uint8_t seed) {
  rgba.resize(std::size_t{size.width} * size.height * 4);
  // i*31 plus the slowly rising i/4099 and the seed make neighbouring bytes differ, so a shifted
  // row or column changes the bytes compared.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 31 + i / 4099 + seed);
}

struct ShapeRow {
  Size captured;
  Size published;
};

TEST(FrameMaker, MonitorSizesGiveThePublishedSizes) {
  // Odd sizes lose their last column and row, and wide ones shrink to width 1920. For example,
  // 1365x767 becomes 1364x766 and 2560x1440 becomes 1920x1080.
  const ShapeRow rows[] = {
      {{2560, 1440}, {1920, 1080}}, {{3840, 1600}, {1920, 800}},  {{1366, 768}, {1366, 768}},
      {{1365, 767}, {1364, 766}},   {{1920, 1080}, {1920, 1080}},
  };
  video::FrameMaker maker;
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.captured.width << "x" << row.captured.height);
    draw(maker.capture_buffer(), row.captured, 1);
    maker.shape(row.captured);
    EXPECT_EQ(maker.next().width, row.published.width);
    EXPECT_EQ(maker.next().height, row.published.height);
    EXPECT_EQ(maker.next().rgba.size(), std::size_t{row.published.width} * row.published.height * 4);
  }
}

TEST(FrameMaker, CroppingKeepsTheTopLeftPixelsUnchanged) {
  const Size captured{5, 3};
  video::FrameMaker maker;
  draw(maker.capture_buffer(), captured, 9);
  // Copied before shape(), so the comparison uses the bytes exactly as captured.
  const std::vector<std::uint8_t> original = maker.capture_buffer();
  maker.shape(captured);
  ASSERT_EQ(maker.next().width, 4u);
  ASSERT_EQ(maker.next().height, 2u);
  for (std::size_t y = 0; y < 2; ++y)
    EXPECT_EQ(0, std::memcmp(maker.next().rgba.data() + y * 16, original.data() + y * 20, 16)) << "row " << y;
}

class Publishing : public testing::Test {
 protected:
  void capture(std::uint8_t seed, Size size = {64, 32}) {
    draw(maker.capture_buffer(), size, seed);
    maker.shape(size);
  }
  video::FrameMaker maker;
};

TEST_F(Publishing, OnlyAChangedPictureCountsAsChanged) {
  capture(1);
  EXPECT_FALSE(maker.unchanged()) << "nothing was published yet";
  maker.publish();
  capture(1);
  EXPECT_TRUE(maker.unchanged());
  capture(2);
  EXPECT_FALSE(maker.unchanged());
  capture(1);
  EXPECT_TRUE(maker.unchanged());
  maker.forget();
  EXPECT_FALSE(maker.unchanged()) << "after a failure or a monitor switch the next picture is new";
}

TEST_F(Publishing, TheSameBytesInAnotherShapeAreAChange) {
  capture(1, {64, 32});
  maker.publish();
  // The same bytes with width and height swapped must still count as a new picture.
  capture(1, {32, 64});
  EXPECT_FALSE(maker.unchanged());
}

TEST_F(Publishing, AFrameAReaderHoldsIsNeverReused) {
  capture(1);
  auto held = maker.publish();
  const std::vector<std::uint8_t> copy = held->rgba;
  for (std::uint8_t seed = 2; seed < 40; ++seed) {
    capture(seed);
    maker.publish();  // dropped at once: back to the pool
  }
  // held keeps its bytes through 38 later publishes, so its storage never went back to the pool.
  EXPECT_EQ(held->rgba, copy);
  EXPECT_EQ(held->width, 64u);
}

TEST_F(Publishing, DroppedFramesComeBackWithTheirStorage) {
  capture(1);
  const std::uint8_t* first = maker.publish()->rgba.data();
  bool reused = false;
  // Storage from the first publish, dropped at once, is expected back within four publishes.
  for (std::uint8_t seed = 2; seed < 6 && !reused; ++seed) {
    capture(seed);
    reused = maker.publish()->rgba.data() == first;
  }
  EXPECT_TRUE(reused);
}

}  // namespace
