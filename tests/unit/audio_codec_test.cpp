/*
 * Checks the ADPCM codec, the resampler and the sample conversions against hand-worked values. An
 * encoded packet holds the first sample as a little-endian 16-bit value, then the step index from
 * before the call, then one 4-bit code per further sample, low nibble first. The caller's index
 * variable carries the encoder state from one packet to the next. decode_adpcm reverses this up to
 * a sample limit. The resampler keeps its state in the object from make_resampler and appends to
 * the caller's vector, while mixdown_mono clears its output first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "audio/codec.h"

namespace {

using audio::decode_adpcm;
using audio::encode_adpcm;

// Builds count samples of a sine at hz, timed at AUDIO_SAMPLE_RATE, and passes each through
// to_pcm16, so amplitude is a fraction of full scale.
std::vector<std::int16_t> sine(std::size_t count, double hz, double amplitude) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / audio::AUDIO_SAMPLE_RATE;
    out[i] = audio::to_pcm16(static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * t)));
  }
  return out;
}

// Reads the header's first sample with byte 0 as the low byte and byte 1 as the high byte, so
// {0x34, 0x12} gives 0x1234.
std::int16_t first_sample(const std::vector<std::uint8_t>& packet) {
  return static_cast<std::int16_t>(packet[0] | (packet[1] << 8));
}

TEST(Adpcm, PacketSizesAndHeader) {
  struct Case {
    std::size_t samples;
    std::size_t bytes;
  };
  // Size is 3 header bytes plus one nibble per sample after the first, rounded up. So 320 samples
  // give 3 + ceil(319 / 2) = 163, 4 samples give 3 + 2 = 5, 1 sample gives the header alone, and 0
  // samples give no packet at all.
  for (const Case c : {Case{320, 163}, Case{1, 3}, Case{2, 4}, Case{3, 4}, Case{4, 5}, Case{0, 0}}) {
    SCOPED_TRACE(c.samples);
    auto input = sine(c.samples, 440, 0.6);
    // The sine starts at 0, so -1234 makes the header check fail if the first sample is not copied
    // exactly.
    if (!input.empty()) input[0] = -1234;
    std::uint8_t index = 17;
    const auto packet = encode_adpcm(input, index);
    ASSERT_EQ(packet.size(), c.bytes);
    // An empty input must leave the caller's index untouched.
    if (c.samples == 0) {
      EXPECT_EQ(index, 17);
      continue;
    }
    EXPECT_EQ(first_sample(packet), -1234);
    EXPECT_EQ(packet[2], 17);  // the index from before the call
    const auto back = decode_adpcm(packet, c.samples);
    ASSERT_EQ(back.size(), c.samples);
    EXPECT_EQ(back[0], -1234);
  }
}

TEST(Adpcm, AFullPacketDecodesToExactlyItsSamplesAndTracksTheInput) {
  const auto input = sine(audio::PACKET_SAMPLES, 440, 0.5);
  std::uint8_t index = 0;
  // The second packet starts with a step index that fits the signal.
  encode_adpcm(input, index);
  const auto packet = encode_adpcm(input, index);
  const auto back = decode_adpcm(packet, audio::PACKET_SAMPLES);
  ASSERT_EQ(back.size(), audio::PACKET_SAMPLES);  // the limit stops before the padding nibble
  // Once the index has adapted, each decoded sample must stay within 600 of the input.
  for (std::size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(back[i], input[i], 600) << i;
}

TEST(Adpcm, TwoSamplesGiveOneCodeInTheLowNibble) {
  std::uint8_t index = 0;
  // Step 7 against a rise of 100: every magnitude bit is taken, code 7, and the index moves by 8.
  const std::int16_t input[] = {0, 100};
  const auto packet = encode_adpcm(input, index);
  // Bytes 0 and 1 hold first sample 0 and byte 2 holds index 0. The only code, 7, sits in the low
  // nibble of the last byte, and the unused high nibble stays 0.
  EXPECT_EQ(packet, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x07}));
  EXPECT_EQ(index, 8);
  // The same fall has the sign bit; three codes fill a byte and a half.
  index = 0;
  const std::int16_t falling[] = {0, -100, -100};
  const auto down = encode_adpcm(falling, index);
  ASSERT_EQ(down.size(), 4u);
  // 0x0F is the sign bit 8 plus magnitude 7. The second code lands in the high nibble and is not
  // checked.
  EXPECT_EQ(down[3] & 0x0F, 0x0F);
}

TEST(Adpcm, TheStepIndexCarriesOverBetweenPackets) {
  std::uint8_t index = 0;
  const auto loud = sine(audio::PACKET_SAMPLES, 1000, 1.0);
  const auto first = encode_adpcm(loud, index);
  // The header records the index before encoding, here the starting 0.
  EXPECT_EQ(first[2], 0);
  const std::uint8_t after_loud = index;
  // A full-scale 1 kHz sine drives the index well up within one packet.
  EXPECT_GT(after_loud, 50);
  const std::vector<std::int16_t> silence(audio::PACKET_SAMPLES, 0);
  const auto second = encode_adpcm(silence, index);
  EXPECT_EQ(second[2], after_loud);
  EXPECT_LT(index, after_loud);  // silence walks the index back down
}

TEST(Adpcm, ShortPacketsAndLimits) {
  std::uint8_t index = 40;
  const auto full = encode_adpcm(sine(audio::PACKET_SAMPLES, 300, 0.4), index);
  const auto all = decode_adpcm(full, audio::PACKET_SAMPLES);
  struct Case {
    std::vector<std::uint8_t> packet;
    std::size_t limit;
    std::size_t expected;
  };
  // Fewer than 3 bytes hold no header and decode to nothing. 3 bytes give only the header sample,
  // and each further byte gives two more. A limit cuts the output at that many samples, even in
  // the middle of a byte.
  const Case cases[] = {
      {{}, 320, 0},
      {{0x34}, 320, 0},
      {{0x34, 0x12}, 320, 0},
      {{0x34, 0x12, 0x05}, 320, 1},
      {{0x34, 0x12, 0x05, 0x77}, 320, 3},  // a padded last nibble decodes when no limit stops it
      {full, 0, 0},
      {full, 1, 1},
      {full, 7, 7},  // stops in the middle of a byte
      {full, 8, 8},
      {full, 319, 319},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.packet.size() << " bytes, limit " << c.limit);
    const auto got = decode_adpcm(c.packet, c.limit);
    ASSERT_EQ(got.size(), c.expected);
    // The only three-byte case carries the header bytes 0x34, 0x12, read little-endian as 0x1234.
    if (c.packet.size() == 3) {
      EXPECT_EQ(got[0], 0x1234);
    }
    // A limited decode must be a prefix of the unlimited one, so stopping early alters no earlier
    // sample.
    if (c.packet == full) {
      EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
    }
  }
}

TEST(Adpcm, AHeaderIndexAbove88CountsAs88) {
  // Code 1 at step 32767 adds 4095 + 8191; then the index drops to 87 (step 29794) and code 0 adds 3724.
  const auto high = decode_adpcm(std::vector<std::uint8_t>{0, 0, 200, 0x01}, 320);
  EXPECT_EQ(high, (std::vector<std::int16_t>{0, 12286, 16010}));
  // Header 200 decodes exactly like 88 while 87 differs, so an out-of-range header index is
  // clamped to 88.
  EXPECT_EQ(high, decode_adpcm(std::vector<std::uint8_t>{0, 0, 88, 0x01}, 320));
  EXPECT_NE(high, decode_adpcm(std::vector<std::uint8_t>{0, 0, 87, 0x01}, 320));
}

TEST(Adpcm, AFullScaleSquareWaveSaturatesWithoutWrapping) {
  constexpr std::size_t HALF_PERIOD = 20;
  std::vector<std::int16_t> input(4 * audio::PACKET_SAMPLES);
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Alternates between the int16 rails every 20 samples for four packets, giving the largest
    // jumps the format can hold.
    input[i] = (i / HALF_PERIOD) % 2 == 0 ? std::numeric_limits<std::int16_t>::max()
                                          : std::numeric_limits<std::int16_t>::min();
  }
  std::uint8_t index = 0;
  std::vector<std::int16_t> output;
  // Encodes packet by packet with the index carried over, then decodes each packet on its own, as
  // a sender and receiver would.
  for (std::size_t at = 0; at < input.size(); at += audio::PACKET_SAMPLES) {
    const auto packet = encode_adpcm(std::span(input).subspan(at, audio::PACKET_SAMPLES), index);
    const auto back = decode_adpcm(packet, audio::PACKET_SAMPLES);
    output.insert(output.end(), back.begin(), back.end());
  }
  ASSERT_EQ(output.size(), input.size());
  // Once the index has grown, every half period reaches its rail, and a wrap past a rail would flip
  // the sign.
  for (std::size_t start = 2 * HALF_PERIOD; start < input.size(); start += HALF_PERIOD) {
    SCOPED_TRACE(start);
    const auto half = std::span(output).subspan(start, HALF_PERIOD);
    EXPECT_NE(std::find(half.begin(), half.end(), input[start]), half.end());
    // The first four samples of each half are skipped while the decoder swings from one rail to
    // the other.
    for (std::size_t i = 4; i < HALF_PERIOD; ++i) EXPECT_EQ(half[i] > 0, input[start] > 0) << i;
  }
}

TEST(Resampler, RatioOnePassesThroughOneSampleLate) {
  auto r = audio::make_resampler(1.0);
  std::vector<float> out = {9.0f};  // nothing is cleared
  const float first[] = {1, 2, 3};
  // Ratio 1 holds the newest sample back for interpolation. The first call emits 1 and 2 and keeps
  // 3; the second emits 3 and 4 and keeps 5 in pending.
  audio::resample(r, first, out);
  EXPECT_EQ(out, (std::vector<float>{9, 1, 2}));
  const float second[] = {4, 5};
  audio::resample(r, second, out);
  EXPECT_EQ(out, (std::vector<float>{9, 1, 2, 3, 4}));
  EXPECT_EQ(r.pending, (std::vector<float>{5}));
}

TEST(Resampler, ThreeToOneGivesAThirdOfTheSamples) {
  auto r = audio::make_resampler(3.0);
  const std::vector<float> block(480, 0.25f);
  std::vector<float> out;
  audio::resample(r, block, out);
  // 480 / 3 = 160 outputs.
  EXPECT_EQ(out.size(), 160u);
}

TEST(Resampler, LongRunsKeepTheRate) {
  struct Case {
    double device_rate;
    bool microphone;
    std::size_t block;
    std::size_t input;
    double expected;
    double within;
  };
  // Microphone ratios are device rate over AUDIO_SAMPLE_RATE and speaker ratios the reverse. So
  // one second of microphone input yields 16000 samples, and 16000 speaker samples yield one
  // second at the device rate.
  const Case cases[] = {
      {48000, true, 480, 48000, 16000, 1},
      {48000, true, 441, 48000, 16000, 1},  // blocks that don't divide the ratio
      {44100, true, 441, 44100, 16000, 1},
      {32000, true, 320, 32000, 16000, 1},
      {48000, false, 80, 16000, 48000, 2},  // 200 speaker refills
      {44100, false, 80, 16000, 44100, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.device_rate << (c.microphone ? " in" : " out") << " by " << c.block);
    auto r = audio::make_resampler(c.microphone ? c.device_rate / audio::AUDIO_SAMPLE_RATE
                                                : audio::AUDIO_SAMPLE_RATE / c.device_rate);
    std::vector<float> input(c.input);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(static_cast<float>(i) * 0.01f);
    std::vector<float> out;
    // Expected output per full block, for example 441 / 3 = 147 at 48 kHz in, or 80 / (1/3) = 240
    // at 48 kHz out.
    const double per_block = static_cast<double>(c.block) / r.ratio;
    for (std::size_t at = 0; at < input.size(); at += c.block) {
      const std::size_t before = out.size();
      audio::resample(r, std::span(input).subspan(at, std::min(c.block, input.size() - at)), out);
      // The first block is short by the sample held back for the interpolation.
      if (at > 0 && at + c.block <= input.size()) {
        EXPECT_NEAR(static_cast<double>(out.size() - before), per_block, 1.0) << "at " << at;
      }
    }
    EXPECT_NEAR(static_cast<double>(out.size()), c.expected, c.within);
  }
}

TEST(Resampler, BoxFilterWidthFollowsTheRoundedRatio) {
  struct Case {
    double ratio;
    std::size_t half;  // 0: no filter
  };
  // 32, 48, 44.1, 24 and 96 kHz microphones, a ratio just under 1.5, and the speaker's up-sampling.
  const Case cases[] = {{2.0, 1}, {3.0, 1}, {2.75625, 1}, {1.5, 1}, {6.0, 3}, {1.49, 0}, {1.0 / 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    // The first output reads the first filtered sample: the mean of samples 0 to half.
    for (const std::size_t impulse_at : {c.half, c.half + 1}) {
      auto r = audio::make_resampler(c.ratio);
      std::vector<float> block(64, 0.0f);
      // An impulse of height half + 1, averaged over a window of half + 1 samples, gives exactly
      // 1. So the first output is 1 when the impulse lies at index half and 0 when it lies one
      // past the window.
      block[impulse_at] = static_cast<float>(c.half + 1);
      std::vector<float> out;
      audio::resample(r, block, out);
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out[0], impulse_at == c.half ? 1.0f : 0.0f) << "impulse at " << impulse_at;
    }
  }
}

TEST(Resampler, TheBoxFilterStopsAtTheBlockEdges) {
  auto r = audio::make_resampler(2.0);
  std::vector<float> out;
  // At ratio 2 the filter reaches one neighbour each side, clipped at the block ends. The first
  // block filters to 0, 0, 2, 3 and outputs every second sample, 0 and 2. The second block filters
  // to 1.5, 1, 0, 0 and outputs 1.5 and 0.
  const float first[] = {0, 0, 0, 6};
  audio::resample(r, first, out);
  const float second[] = {3, 0, 0, 0};
  audio::resample(r, second, out);
  // Sample 0 of the second block averages itself and its right neighbour only, not the 6 before it.
  EXPECT_EQ(out, (std::vector<float>{0, 2, 1.5f, 0}));
}

TEST(Conversions, DeviceSamplesToFloat) {
  // int16 and int32 divide by 2^15 and 2^31. Unsigned 16-bit subtracts the midpoint 32768 first,
  // so 49152 gives 16384 / 32768 = 0.5. Float passes through unchanged.
  EXPECT_EQ(audio::to_float(0.25f), 0.25f);
  EXPECT_EQ(audio::to_float(std::int16_t{-32768}), -1.0f);
  EXPECT_EQ(audio::to_float(std::int16_t{16384}), 0.5f);
  EXPECT_EQ(audio::to_float(std::uint16_t{32768}), 0.0f);
  EXPECT_EQ(audio::to_float(std::uint16_t{0}), -1.0f);
  EXPECT_EQ(audio::to_float(std::uint16_t{49152}), 0.5f);
  EXPECT_EQ(audio::to_float(std::numeric_limits<std::int32_t>::min()), -1.0f);
  EXPECT_EQ(audio::to_float(std::int32_t{1 << 30}), 0.5f);
}

TEST(Conversions, FloatToDeviceSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x;
    std::int32_t i32;
    std::int16_t i16;
    std::uint16_t u16;
    std::int16_t pcm16;
  };
  // Scaling uses the positive maximum and truncates toward zero, so -1 gives -32767, not -32768.
  // Inputs past ±1 saturate at the type's limits. NaN gives zero, which is the midpoint 32768 for
  // unsigned.
  const Case cases[] = {
      {0.0f, 0, 0, 32768, 0},
      {1.0f, 2147483647, 32767, 65535, 32767},
      {-1.0f, -2147483647, -32767, 1, -32767},
      {0.5f, 1073741823, 16383, 49151, 16383},      // truncated
      {-0.5f, -1073741823, -16383, 16384, -16383},  // toward zero
      {2.0f, 2147483647, 32767, 65535, 32767},
      {-2.0f, -2147483647 - 1, -32768, 0, -32767},  // the encoder clamps to -1 first
      {nan, 0, 0, 32768, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    // NaN never equals itself, so the float round trip is only expected for numbers.
    EXPECT_EQ(audio::from_float<float>(c.x) == c.x, !std::isnan(c.x));
    EXPECT_EQ(audio::from_float<std::int32_t>(c.x), c.i32);
    EXPECT_EQ(audio::from_float<std::int16_t>(c.x), c.i16);
    EXPECT_EQ(audio::from_float<std::uint16_t>(c.x), c.u16);
    EXPECT_EQ(audio::to_pcm16(c.x), c.pcm16);
  }
}

TEST(Conversions, MixdownAveragesWholeFramesAndDropsAPartialOne) {
  std::vector<float> out = {7.0f};  // cleared first
  const float stereo[] = {0.5f, 0.25f, -1.0f, 0.0f, 0.75f};
  // Each whole frame is averaged, giving (0.5 + 0.25) / 2 = 0.375 and (-1 + 0) / 2 = -0.5. The
  // lone 0.75 is an incomplete frame and is dropped.
  audio::mixdown_mono<float>(stereo, 2, out);
  EXPECT_EQ(out, (std::vector<float>{0.375f, -0.5f}));

  const std::int16_t three[] = {16384, 16384, -16384, 0, 0, 0, 8192};
  // With three channels the first frame is (0.5 + 0.5 - 0.5) / 3, the second is all zeros, and the
  // trailing 8192 is dropped.
  audio::mixdown_mono<std::int16_t>(three, 3, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], 0.5f / 3);
  EXPECT_EQ(out[1], 0.0f);

  const std::uint16_t mono[] = {32768, 0};
  // With one channel each sample converts alone: the unsigned midpoint 32768 is silence and 0 is
  // -1.
  audio::mixdown_mono<std::uint16_t>(mono, 1, out);
  EXPECT_EQ(out, (std::vector<float>{0.0f, -1.0f}));

  const std::int32_t one_short[] = {1 << 30};
  // Fewer samples than one frame, or zero channels, give an empty result. This also shows the
  // output is cleared on each call.
  audio::mixdown_mono<std::int32_t>(one_short, 2, out);
  EXPECT_TRUE(out.empty());
  audio::mixdown_mono<std::int32_t>(one_short, 0, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
