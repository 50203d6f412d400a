/*
 * Checks that video::Encoder output survives a round trip through an H.264 decoder. The fixture
 * draws a synthetic screen picture as RGBA, converts it to I420, calls prepare() for the picture's
 * size before each encode, and decodes the packet to compare size, mean plane difference and three
 * sample pixels. The tests cover four cases: the first picture is a keyframe with an IDR slice,
 * force_intra() makes the next picture a keyframe, a size change gives a new encoder whose first
 * picture is a keyframe, and a failed prepare() leaves the previous encoder working.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "h264_decode.h"
#include "synthetic_screen.h"
#include "video/convert.h"
#include "video/encode.h"

namespace {

// One encoder and the decoder a viewer would run, fed with made-up screen pictures.
class EncodeDecode : public testing::Test {
 protected:
  // Picture n of the made-up screen, converted as the encoder thread converts it.
  const video::I420& picture(std::uint32_t width, std::uint32_t height, std::uint32_t n) {
    // rgba and input are fixture members reused on every call, so the returned reference holds
    // only until the next picture() call overwrites it.
    synthetic_screen::draw(rgba, width, height, n);
    video::rgba_to_i420(rgba, width, height, input);
    return input;
  }
  video::EncodedPicture encode(const video::I420& in) {
    // prepare runs before every encode. The size-change test expects it to report false for an
    // unchanged size, so calling it each time rebuilds the encoder only when the size changes.
    auto made = encoder.prepare(in.width, in.height);
    EXPECT_TRUE(made.has_value()) << made.error().text;
    auto out = encoder.encode(in);
    EXPECT_TRUE(out.has_value()) << out.error().text;
    // On failure an empty EncodedPicture is returned, so expect_decodes_to stops at its empty-data
    // assertion.
    return out ? std::move(*out) : video::EncodedPicture{};
  }
  // Decodes and checks the result against what went in.
  void expect_decodes_to(const video::EncodedPicture& encoded, const video::I420& in) {
    ASSERT_FALSE(encoded.data.empty());
    auto result = decoder.decode(encoded.data);
    ASSERT_TRUE(result) << result.error().text;
    // The outer result is the decode call's success. The inner optional must also hold a picture,
    // which is required for every packet here.
    ASSERT_TRUE(result->has_value());
    const video::I420& decoded = **result;
    EXPECT_EQ(decoded.width, in.width);
    EXPECT_EQ(decoded.height, in.height);
    // Small glyphs lose a little at their edges; flat areas come back all but exactly.
    EXPECT_LE(h264::mean_plane_difference(decoded, in), 2.0);
    // Three points near the bottom-left, top-middle and bottom-right edges. At 320x192 they are
    // (2,190), (160,1) and (316,189).
    for (auto [x, y] : {std::pair{2u, in.height - 2}, {in.width / 2, 1u}, {in.width - 4, in.height - 3}}) {
      auto got = h264::rgb_at(decoded, x, y), want = h264::rgb_at(in, x, y);
      EXPECT_TRUE(h264::within(got, want, 4))
          << x << "," << y << ": " << got[0] << " " << got[1] << " " << got[2] << " for " << want[0] << " "
          << want[1] << " " << want[2];
    }
  }

  std::vector<std::uint8_t> rgba;
  video::I420 input;
  video::Encoder encoder;
  // value() throws if no decoder can be made, so fixture setup fails instead of each test failing
  // separately.
  h264::Decoder decoder = h264::Decoder::make().value();
};

TEST_F(EncodeDecode, TheFirstPictureIsAKeyframeAndDecodesBack) {
  EXPECT_FALSE(encoder.ready());
  const auto& in = picture(320, 192, 0);
  auto encoded = encode(in);
  EXPECT_TRUE(encoded.keyframe);
  EXPECT_TRUE(h264::has_idr_slice(encoded.data));
  expect_decodes_to(encoded, in);
}

TEST_F(EncodeDecode, AKeyframeRequestMakesTheNextPictureAKeyframe) {
  std::vector<bool> keyframes, idr;
  for (std::uint32_t n = 0; n < 6; ++n) {
    if (n == 3) encoder.force_intra();
    const auto& in = picture(320, 192, n);
    auto encoded = encode(in);
    keyframes.push_back(encoded.keyframe);
    idr.push_back(h264::has_idr_slice(encoded.data));
    expect_decodes_to(encoded, in);
  }
  // The request made before picture 3 gives exactly one extra keyframe, and the pictures after it
  // go back to deltas.
  EXPECT_EQ(keyframes, (std::vector<bool>{true, false, false, true, false, false}));
  EXPECT_EQ(idr, keyframes) << "a requested keyframe is an IDR picture";
}

TEST_F(EncodeDecode, ASizeChangeMakesANewEncoderWhoseFirstPictureIsAKeyframe) {
  // input is the fixture member that picture() fills, so it still holds picture 0 when the decode
  // is compared.
  expect_decodes_to(encode(picture(320, 192, 0)), input);
  EXPECT_EQ(encoder.prepare(320, 192), false) << "the same size keeps the encoder";
  EXPECT_EQ(encoder.prepare(200, 120), true);
  EXPECT_EQ(encoder.width(), 200u);
  EXPECT_EQ(encoder.height(), 120u);
  const auto& in = picture(200, 120, 1);
  auto encoded = encode(in);
  EXPECT_TRUE(encoded.keyframe);
  expect_decodes_to(encoded, in);  // the same decoder follows the new size
}

TEST_F(EncodeDecode, AnEncoderThatCannotBeMadeLeavesTheOldOne) {
  ASSERT_TRUE(encoder.prepare(320, 192).has_value());
  // A 0x0 size must fail with non-empty error text, while ready(), width() and encoding still
  // reflect the 320x192 encoder.
  auto failed = encoder.prepare(0, 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().text.empty());
  EXPECT_TRUE(encoder.ready());
  EXPECT_EQ(encoder.width(), 320u);
  expect_decodes_to(encode(picture(320, 192, 0)), input);
}

}  // namespace
