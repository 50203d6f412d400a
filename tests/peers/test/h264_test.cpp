/*
 * Checks the viewer's video path against the host's: a test pattern encoded as the host does,
 * decoded, turned into RGB and saved and reloaded as PNG must stay within set losses. Flat colours
 * check the two colour conversions alone, broken input checks that a decoder that failed still
 * decodes the next keyframe, and bad files and pictures check PNG's errors.
 */
#include "h264_decode.h"

#include <gtest/gtest.h>

#include "png.h"
#include "testenv.h"
#include "video_source.h"

namespace {

struct Size {
  std::uint32_t width;
  std::uint32_t height;
};

// The host's picture, encoded as the host does, decoded as the viewer does, through a PNG file and
// back: within the loss of the encoder and of the two colour conversions.
TEST(ViewerVideo, AHostPictureComesBackThroughDecoderAndPngWithinTolerance) {
  // One size a multiple of 16, one the encoder must crop, one the size of a real screen.
  const Size sizes[] = {{320, 240}, {328, 184}, {1280, 720}};
  testenv::TempFolder folder;
  for (auto size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    auto encoder = video_source::Encoder::make(size.width, size.height);
    ASSERT_TRUE(encoder) << encoder.error().text;
    auto decoder = h264::Decoder::make();
    ASSERT_TRUE(decoder) << decoder.error().text;
    auto original = video_source::test_pattern(size.width, size.height);
    // A fresh decoder can only start on a keyframe, so one is asked for and the flag is checked.
    auto video = encoder->encode(original, true);
    ASSERT_TRUE(video) << video.error().text;
    EXPECT_TRUE(video->keyframe);

    auto decoded = decoder->decode(video->data);
    ASSERT_TRUE(decoded) << decoded.error().text;
    // The outer result is a decoding error, the inner optional a picture; both must be there here.
    ASSERT_TRUE(decoded->has_value());
    EXPECT_EQ((*decoded)->width, size.width);
    EXPECT_EQ((*decoded)->height, size.height);
    png::Image picture{size.width, size.height, h264::to_rgb(**decoded)};

    auto path = folder.utf8() + "/screen.png";
    ASSERT_TRUE(png::save(path, picture));
    auto loaded = png::load(path);
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(loaded->width, size.width);
    EXPECT_EQ(loaded->height, size.height);
    // Exact equality puts all of the difference below on the encoder and the colour conversions.
    EXPECT_EQ(loaded->rgb, picture.rgb) << "PNG is lossless";

    auto difference = video_source::compare(*loaded, original);
    // Seen here: a mean of about 1 and at most 13 on one channel of one pixel.
    EXPECT_LT(difference.mean, 2.0);
    // Both bounds leave room over what was seen, for other encoder builds.
    EXPECT_LT(difference.largest, 40);
  }
}

TEST(ViewerVideo, ColourConversionInvertsTheHostsOnFlatColours) {
  // Flat 2x2 blocks lose nothing to chroma averaging: only the rounding of the two formulas remains.
  const std::uint8_t colours[][3] = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                     {0, 0, 255}, {128, 64, 32},   {16, 200, 120}};
  for (const auto& colour : colours) {
    png::Image flat{2, 2, {}};
    // Four pixels of three bytes each: 12 bytes, the whole 2x2 picture.
    for (int i = 0; i < 4; ++i) flat.rgb.insert(flat.rgb.end(), colour, colour + 3);
    auto back = h264::to_rgb(video_source::to_i420(flat));
    EXPECT_LE(video_source::compare(flat, {2, 2, back}).largest, 4)
        << int{colour[0]} << "," << int{colour[1]} << "," << int{colour[2]};
  }
}

TEST(ViewerVideo, BrokenInputIsAnErrorAndTheNextKeyframeStillDecodes) {
  auto encoder = video_source::Encoder::make(320, 240);
  ASSERT_TRUE(encoder) << encoder.error().text;
  auto decoder = h264::Decoder::make();
  ASSERT_TRUE(decoder) << decoder.error().text;
  auto original = video_source::test_pattern(320, 240);
  auto key = encoder->encode(original, true);
  ASSERT_TRUE(key) << key.error().text;

  std::vector<std::uint8_t> noise(4000);
  // Fixed arithmetic on the index gives the same bytes on every run.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  // The first third of a good keyframe: a stream that stops partway.
  std::vector<std::uint8_t> cut(key->data.begin(), key->data.begin() + key->data.size() / 3);
  for (const auto& broken : {noise, cut}) {
    auto decoded = decoder->decode(broken);
    EXPECT_TRUE(!decoded || !decoded->has_value()) << "no picture from broken input";
  }
  // value_or maps an error to "no picture", so an error and an empty result both pass; only a
  // picture fails.
  EXPECT_FALSE(decoder->decode({}).value_or(std::nullopt).has_value());

  // A new keyframe must decode even after the decoder has seen broken input.
  auto again = encoder->encode(original, true);
  ASSERT_TRUE(again) << again.error().text;
  auto decoded = decoder->decode(again->data);
  ASSERT_TRUE(decoded) << decoded.error().text;
  ASSERT_TRUE(decoded->has_value());
  png::Image picture{320, 240, h264::to_rgb(**decoded)};
  EXPECT_LT(video_source::compare(picture, original).mean, 3.0);
}

TEST(ViewerPng, UnusableFilesAndPicturesAreErrors) {
  testenv::TempFolder folder;
  auto missing = png::load(folder.utf8() + "/none.png");
  ASSERT_FALSE(missing);
  // A file that does not exist gives the same kind as an unreadable one.
  EXPECT_EQ(missing.error().kind, ErrorKind::InvalidData);

  testenv::write_bytes(folder.path() / "text.png", "not a picture");
  EXPECT_FALSE(png::load(folder.utf8() + "/text.png"));

  // A 2x2 picture needs 12 bytes; 11 are given.
  EXPECT_FALSE(png::save(folder.utf8() + "/short.png", {2, 2, std::vector<std::uint8_t>(11)}));
  EXPECT_FALSE(png::save(folder.utf8() + "/empty.png", {0, 0, {}}));
  EXPECT_FALSE(png::save(folder.utf8() + "/no-folder/x.png", {1, 1, {1, 2, 3}}));
}

}  // namespace
