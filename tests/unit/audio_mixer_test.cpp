/*
 * Checks the audio path from queued voice samples to device buffers: the Ring queue, the Mixer's
 * start threshold, overflow trimming, summing and idle pruning, SpeakerStream's resampled fill
 * into several sample formats, and an end-to-end ADPCM tone. MixerTest drives audio::queue_source
 * and audio::mix_into on one Mixer and reads its locked source map directly to see held samples
 * and the playing flag. The SpeakerFill tests pull from a shared Mixer through speaker_fill, which
 * refills from the mixer in 80-sample blocks as the device asks. The voice-chain test encodes,
 * decodes, mixes and resamples a 440 Hz tone, then measures its frequency and level at the far
 * end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "audio/mixer.h"
#include "sync/ring.h"

namespace {

using namespace std::chrono_literals;
using audio::Clock;

// Trace: push 0..2 and pop 0, push 3..7 and pop 1..4, leaving 5, 6 and 7; fifty rounds of three
// push 8..157 and pop 5..154, so after dropping 155 and 156 only 157 is left and the popped values
// are exactly 0..154.
TEST(Ring, KeepsOrderThroughWrapAndGrowthAndReusesItsStorage) {
  Ring<int> ring;
  std::vector<int> popped;
  int next = 0;
  auto push = [&](std::size_t count) {
    std::vector<int> items(count);
    std::iota(items.begin(), items.end(), next);
    next += static_cast<int>(count);
    ring.push_back(items);
  };
  push(3);
  popped.push_back(ring.pop_front());
  push(5);  // grows while the head is not at slot 0
  for (int i = 0; i < 4; ++i) popped.push_back(ring.pop_front());
  // Capacity is read after the growth, so the steady rounds that follow must wrap without
  // reallocating.
  const std::size_t capacity = ring.capacity();
  for (int round = 0; round < 50; ++round) {  // wraps many times at a steady size
    push(3);
    for (int i = 0; i < 3; ++i) popped.push_back(ring.pop_front());
  }
  EXPECT_EQ(ring.capacity(), capacity);
  ring.drop_front(2);
  EXPECT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring.pop_front(), 157);
  EXPECT_TRUE(ring.empty());
  std::vector<int> expected(popped.size());
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(popped, expected);
}

// Each test gets a fresh Mixer and a fixed start time t0; the helpers default their timestamps to
// t0, and the idle-time tests pass later times explicitly.
class MixerTest : public testing::Test {
 protected:
  void queue(std::uint32_t source, std::size_t count, std::int16_t value, Clock::time_point at) {
    const std::vector<std::int16_t> samples(count, value);
    audio::queue_source(mixer, source, samples, at);
  }
  void queue(std::uint32_t source, std::size_t count, std::int16_t value) { queue(source, count, value, t0); }

  // A default-constructed time_point stands for t0, because a default argument cannot name a
  // non-static member.
  std::vector<float> mix(std::size_t count = audio::MIX_BLOCK_SAMPLES, Clock::time_point at = {}) {
    std::vector<float> block(count, 5.0f);  // mix_into sets the whole block
    audio::mix_into(mixer, block, at == Clock::time_point{} ? t0 : at);
    return block;
  }

  // Reads the buffer under the map's lock; an unknown source counts as 0 held instead of throwing.
  std::size_t held(std::uint32_t source) {
    auto sources = mixer.sources.lock();
    auto found = sources->find(source);
    return found == sources->end() ? 0 : found->second.samples.size();
  }
  bool exists(std::uint32_t source) { return mixer.sources.lock()->contains(source); }

  audio::Mixer mixer;
  Clock::time_point t0 = Clock::now();
};

bool silent(const std::vector<float>& block) {
  return std::all_of(block.begin(), block.end(), [](float x) { return x == 0.0f; });
}

// Three 320-sample packets hold 960, below the 1120 a source needs before it starts, so each mix
// is silent; the fourth brings 1280 and playback begins at 16384 / 32768 = 0.5.
TEST_F(MixerTest, ASourceStartsWithTheFourthPacketAndWaitsAgainAfterRunningDry) {
  for (int packet = 1; packet <= 3; ++packet) {
    queue(7, audio::PACKET_SAMPLES, 16384);
    EXPECT_TRUE(silent(mix())) << "after packet " << packet;
  }
  EXPECT_EQ(held(7), 960u);  // waiting takes nothing out
  queue(7, audio::PACKET_SAMPLES, 16384);
  // 1280 samples: 16 whole blocks.
  for (int block = 0; block < 16; ++block) EXPECT_EQ(mix(), std::vector<float>(80, 0.5f)) << block;
  // After 16 blocks all 1280 samples are gone, so the source stops and must reach 1120 again: 320
  // is not enough, but 320 + 800 is.
  EXPECT_TRUE(silent(mix()));
  queue(7, audio::PACKET_SAMPLES, 16384);
  EXPECT_TRUE(silent(mix())) << "320 samples after running dry";
  queue(7, 800, 16384);
  EXPECT_EQ(mix().front(), 0.5f);
}

// A zero-length block still checks the threshold: 1120 queued turns playing on while nothing is
// consumed.
TEST_F(MixerTest, AnEmptyBlockOnlyStartsPlaying) {
  queue(1, 1120, 100);
  mix(0);
  EXPECT_EQ(held(1), 1120u);
  EXPECT_TRUE(mixer.sources.lock()->at(1).playing);
}

// Source 1 holds 1160 and source 2 holds 2000; after 14 blocks of 80 (1120 each) source 1 has 40
// left, so block 15 is 0.5 + 0.25 for its first 40 samples and 0.25 after. Source 2 still holds
// 800, which keeps the next block at 0.25.
TEST_F(MixerTest, ASourceThatRunsDryMidBlockAddsNothingToTheRest) {
  queue(1, 1120 + 40, 16384);
  queue(2, 2000, 8192);
  for (int block = 0; block < 14; ++block) mix();
  const auto block = mix();
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(block[i], i < 40 ? 0.75f : 0.25f) << i;
  queue(1, 80, 16384);
  EXPECT_EQ(mix(), std::vector<float>(80, 0.25f)) << "source 1 waits for 1120 again";
}

// Up to 4800 held samples are kept whole, but a push that takes the buffer past 4800 trims it to
// the newest 1600, so 4801 queued leaves samples 3201 onward; a single 10000-sample push is
// trimmed the same way.
TEST_F(MixerTest, OverfullBuffersKeepTheNewest1600) {
  struct Case {
    std::size_t queued;
    std::size_t chunk;
    std::size_t kept;
  };
  for (const Case c :
       {Case{4800, 320, 4800}, Case{4801, 320, 1600}, Case{320, 320, 320}, Case{10000, 10000, 1600}}) {
    SCOPED_TRACE(c.queued);
    audio::clear_sources(mixer);
    // Numbered samples, so the oldest survivor shows which ones were dropped.
    std::vector<std::int16_t> samples(c.queued);
    std::iota(samples.begin(), samples.end(), std::int16_t{0});
    for (std::size_t at = 0; at < samples.size(); at += c.chunk) {
      const std::size_t n = std::min(c.chunk, samples.size() - at);
      audio::queue_source(mixer, 3, std::span(samples).subspan(at, n), t0);
    }
    auto sources = mixer.sources.lock();
    auto& buffer = sources->at(3).samples;
    ASSERT_EQ(buffer.size(), c.kept);
    // The iota values up to 9999 fit in int16, so the front value is the index of the oldest kept
    // sample.
    EXPECT_EQ(buffer.pop_front(), static_cast<std::int16_t>(c.queued - c.kept));
  }
}

// Samples scale by 2^-15 and the sum is clamped to [-1, 1]: 32767 + 32767 would be about 2.0 and
// -32768 twice -2.0, while -32768 + 16384 gives -0.5 and 8192 + 8192 gives 0.5 within range.
TEST_F(MixerTest, SourcesSumAndClampToFullScale) {
  struct Case {
    std::int16_t a;
    std::int16_t b;
    float expected;
  };
  for (const Case c : {Case{32767, 32767, 1.0f}, Case{-32768, -32768, -1.0f}, Case{-32768, 16384, -0.5f},
                       Case{8192, 8192, 0.5f}}) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    audio::clear_sources(mixer);
    queue(1, 1120, c.a);
    queue(2, 1120, c.b);
    EXPECT_EQ(mix(), std::vector<float>(80, c.expected));
  }
}

// A source with an empty buffer is pruned once a mix runs 10 s after its last queue: at t0 + 9999
// ms it survives, the queue at t0 + 5 s moves the limit to t0 + 15 s, and a mix at exactly that
// time removes it.
TEST_F(MixerTest, EmptySourcesGoAfterTenIdleSeconds) {
  queue(1, 0, 0);  // an undecodable packet still makes the source
  EXPECT_TRUE(exists(1));
  mix(80, t0 + 9999ms);
  EXPECT_TRUE(exists(1));
  queue(1, 0, 0, t0 + 5s);  // and refreshes it
  mix(80, t0 + 14999ms);
  EXPECT_TRUE(exists(1));
  mix(80, t0 + 15s);
  EXPECT_FALSE(exists(1));
}

// 640 samples are below the 1120 start, yet a non-empty buffer is not pruned even after 60 s idle;
// 640 more make 1280, and the first played sample is the oldest one, 1000 scaled by 2^-15.
TEST_F(MixerTest, WaitingSamplesOutliveTheIdleLimitAndPlayFirst) {
  queue(4, 640, 1000);
  mix(80, t0 + 60s);
  EXPECT_EQ(held(4), 640u);
  queue(4, 640, 2000, t0 + 61s);
  const auto block = mix(80, t0 + 61s);
  EXPECT_EQ(block.front(), 1000 * 0x1p-15f);
}

TEST_F(MixerTest, ClearingForgetsEverySource) {
  queue(1, 2000, 1000);
  queue(2, 2000, 1000);
  mix();
  audio::clear_sources(mixer);
  EXPECT_TRUE(mixer.sources.lock()->empty());
  queue(1, audio::PACKET_SAMPLES, 1000);
  EXPECT_TRUE(silent(mix())) << "a source starts again from nothing";
}

// A talker that left with less than the start of play waiting: nothing would ever play or prune it.
TEST_F(MixerTest, DroppingASourceForgetsOnlyIt) {
  // 960 each stays under the start threshold, so the mix at t0 + 60 s neither plays nor prunes
  // them.
  queue(5, 960, 1000);
  queue(6, 960, 1000);
  mix(80, t0 + 60s);
  audio::drop_source(mixer, 5);
  // An id that was never queued must leave source 6 and its 960 samples untouched.
  audio::drop_source(mixer, 9);  // never talked
  EXPECT_FALSE(exists(5));
  EXPECT_EQ(held(6), 960u);
}

// A 16 kHz device runs the resampler at ratio 1, so the mixer's samples come out unchanged.
template <class Sample>
void expect_every_channel(std::size_t channels, std::size_t length, Sample expected) {
  // 2000 samples of 16384 pass the start threshold, so every mixed sample is 0.5.
  auto mixer = std::make_shared<audio::Mixer>();
  audio::queue_source(*mixer, 1, std::vector<std::int16_t>(2000, 16384));
  audio::SpeakerStream stream(mixer, channels, audio::AUDIO_SAMPLE_RATE);
  // Several device buffers in a row, each bigger than one refill.
  for (int buffer = 0; buffer < 3; ++buffer) {
    // The buffer starts at 1 so any slot the fill skipped fails the check; length counts samples,
    // not frames.
    std::vector<Sample> out(length, Sample{1});
    audio::speaker_fill<Sample>(stream, out);
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], expected) << "buffer " << buffer << ", " << i;
  }
}

// Lengths that the channel count does not divide end in a partial frame that must still be filled.
// A 0.5 sample is expected as 16383 in int16, 49151 (16383 + 32768) in uint16 and 1073741823 in
// int32.
TEST(SpeakerFill, WritesTheSampleToEveryChannelOfEveryFrame) {
  expect_every_channel<float>(2, 200, 0.5f);
  expect_every_channel<float>(2, 201, 0.5f);  // the last short frame too
  expect_every_channel<float>(3, 301, 0.5f);
  expect_every_channel<float>(1, 99, 0.5f);
  expect_every_channel<std::int16_t>(2, 199, 16383);
  expect_every_channel<std::uint16_t>(2, 199, 49151);
  expect_every_channel<std::int32_t>(2, 199, 1073741823);
}

// With no sources every mixed block is zero, so a 10 ms stereo buffer at 48 kHz (480 frames) must
// be overwritten with zeros.
TEST(SpeakerFill, PlaysSilenceWithoutSources) {
  audio::SpeakerStream stream(std::make_shared<audio::Mixer>(), 2, 48000);
  std::vector<float> out(2 * 480, 1.0f);
  audio::speaker_fill<float>(stream, out);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
}

TEST(SpeakerFill, DrainsTheMixerInBlocksOf80OnDemand) {
  auto mixer = std::make_shared<audio::Mixer>();
  audio::queue_source(*mixer, 1, std::vector<std::int16_t>(2000, 100));
  audio::SpeakerStream stream(mixer, 2, 48000);
  auto held = [&] { return mixer->sources.lock()->at(1).samples.size(); };
  std::vector<float> one_frame(2);
  // At 48 kHz each 80-sample block gives about 240 frames, yet even a single frame takes one whole
  // block.
  audio::speaker_fill<float>(stream, one_frame);
  EXPECT_EQ(held(), 2000u - 80);
  std::vector<float> ten_ms(2 * 480);
  audio::speaker_fill<float>(stream, ten_ms);
  // The first refill gives 237 frames (the interpolation holds a sample back), the second 240: 481
  // frames need a third.
  EXPECT_EQ(held(), 2000u - 3 * 80);
}

// Twenty-one 10 ms buffers at 44.1 kHz use about 3360 of the 4000 input samples, so the source
// never runs dry; the first fill sizes everything, and later fills must keep the ring's capacity
// and the scratch and pending buffers' addresses.
TEST(SpeakerFill, ReusesItsStorage) {
  auto mixer = std::make_shared<audio::Mixer>();
  audio::queue_source(*mixer, 1, std::vector<std::int16_t>(4000, 100));
  audio::SpeakerStream stream(mixer, 2, 44100);
  std::vector<std::int16_t> out(2 * 441);
  audio::speaker_fill<std::int16_t>(stream, out);
  const std::size_t ring_capacity = stream.ring.capacity();
  const float* scratch = stream.scratch.data();
  const float* pending = stream.resampler.pending.data();
  for (int buffer = 0; buffer < 20; ++buffer) audio::speaker_fill<std::int16_t>(stream, out);
  EXPECT_EQ(stream.ring.capacity(), ring_capacity);
  EXPECT_EQ(stream.scratch.data(), scratch);
  EXPECT_EQ(stream.resampler.pending.data(), pending);
}

// The strongest frequency between 100 Hz and 2 kHz, by a Goertzel scan in 1 Hz steps.
double dominant_hz(const std::vector<float>& signal, double rate) {
  double best_hz = 0;
  double best_power = -1;
  // Each candidate runs the Goertzel recurrence over the whole signal, 1901 passes in all; s1 and
  // s2 hold the last two filter states.
  for (double hz = 100; hz <= 2000; hz += 1) {
    const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double s1 = 0;
    double s2 = 0;
    for (const float x : signal) {
      const double s0 = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // Squared magnitude at hz from the final two states.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    if (power > best_power) {
      best_power = power;
      best_hz = hz;
    }
  }
  return best_hz;
}

double rms(std::span<const float> signal) {
  double sum = 0;
  for (const float x : signal) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(signal.size()));
}

// 100 packets of 320 samples are 32000 samples, 2 s at 16 kHz; each packet is followed by two 10
// ms buffers of 480 frames, so input and output advance at the same rate.
TEST(VoiceChain, A440HzToneComesThroughAsA440HzTone) {
  constexpr double TONE_HZ = 440;
  constexpr double AMPLITUDE = 0.5;
  constexpr std::uint32_t DEVICE_RATE = 48000;
  constexpr std::size_t PACKETS = 100;                          // 2 s
  constexpr std::size_t FRAMES_PER_BUFFER = DEVICE_RATE / 100;  // 10 ms, two per packet

  std::vector<float> input(PACKETS * audio::PACKET_SAMPLES);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = static_cast<float>(AMPLITUDE * std::sin(2 * std::numbers::pi * TONE_HZ *
                                                       static_cast<double>(i) / audio::AUDIO_SAMPLE_RATE));
  }
  auto mixer = std::make_shared<audio::Mixer>();
  audio::SpeakerStream speaker(mixer, 2, DEVICE_RATE);
  // The step index carries from packet to packet, so the encoder keeps its adaptive state across
  // the stream.
  std::uint8_t step_index = 0;
  std::vector<std::int16_t> pcm(audio::PACKET_SAMPLES);
  std::vector<float> left;
  std::vector<float> device(2 * FRAMES_PER_BUFFER);
  for (std::size_t packet = 0; packet < PACKETS; ++packet) {
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = audio::to_pcm16(input[packet * pcm.size() + i]);
    const auto bytes = audio::encode_adpcm(pcm, step_index);
    ASSERT_EQ(bytes.size(), audio::PACKET_BYTES);
    audio::queue_source(*mixer, 1, audio::decode_adpcm(bytes, audio::PACKET_SAMPLES));
    for (int buffer = 0; buffer < 2; ++buffer) {
      audio::speaker_fill<float>(speaker, device);
      for (std::size_t frame = 0; frame < FRAMES_PER_BUFFER; ++frame) {
        // The mono mix must land equally in both channels, so only the left one is kept.
        ASSERT_EQ(device[2 * frame], device[2 * frame + 1]);
        left.push_back(device[2 * frame]);
      }
    }
  }
  // The last quarter second, well past the jitter buffer's start.
  const std::vector<float> tail(left.end() - DEVICE_RATE / 4, left.end());
  // The frequency tolerance is 2% of 440 Hz, 8.8 Hz; the level must be within 1 dB of the input's
  // RMS, about 0.354 for a sine of amplitude 0.5.
  EXPECT_NEAR(dominant_hz(tail, DEVICE_RATE), TONE_HZ, TONE_HZ * 0.02);
  const double level_db = 20 * std::log10(rms(tail) / rms(input));
  EXPECT_NEAR(level_db, 0.0, 1.0);
}

}  // namespace
