#pragma once
// Voice on the wire: IMA ADPCM packets of 16 kHz mono 16-bit audio, the resampler between a
// device's rate and 16 kHz, and the sample conversions between the device formats and floats.
// Pure computation: no threads, locks or devices.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace audio {

inline constexpr std::uint32_t AUDIO_SAMPLE_RATE = 16000;
inline constexpr std::size_t PACKET_SAMPLES = 320;  // 20 ms
inline constexpr std::size_t PACKET_BYTES = 163;    // 3 header bytes + 160 bytes of codes

// One packet of samples; step_index is the stream's state, read at the start and left at its value
// after the last code. No samples give an empty packet and leave step_index as it was.
std::vector<std::uint8_t> encode_adpcm(std::span<const std::int16_t> samples, std::uint8_t& step_index);
// Encodes into `out` (cleared first), reusing its storage: the microphone callback's form.
void encode_adpcm_into(std::span<const std::int16_t> samples, std::uint8_t& step_index,
                       std::vector<std::uint8_t>& out);
// At most `limit` samples of one packet; a packet of 2 bytes or fewer gives none.
std::vector<std::int16_t> decode_adpcm(std::span<const std::uint8_t> packet, std::size_t limit);

// One device stream's resampler: the microphone's ratio is device rate / 16000, the speaker's
// 16000 / device rate. pending and position carry over between calls.
struct Resampler {
  std::vector<float> pending;
  double ratio = 1.0;
  double position = 0.0;
};
Resampler make_resampler(double ratio);
// Appends the block's samples at the output rate to `out`; nothing is cleared. A ratio that is not
// positive and finite is a broken invariant (fatal): it would never advance the read position.
void resample(Resampler& resampler, std::span<const float> block, std::vector<float>& out);

// Device sample formats the streams support.
enum class SampleFormat { F32, I32, I16, U16 };

// Device sample to float (microphone side).
inline float to_float(float x) { return x; }
float to_float(std::int32_t x);
float to_float(std::int16_t x);
float to_float(std::uint16_t x);
// Float to device sample (speaker side); the template argument picks the device format.
template <class Sample>
Sample from_float(float x);
template <>
inline float from_float<float>(float x) { return x; }
template <>
std::int32_t from_float<std::int32_t>(float x);
template <>
std::int16_t from_float<std::int16_t>(float x);
template <>
std::uint16_t from_float<std::uint16_t>(float x);

// Float to the encoder's 16-bit sample: clamped, times 32767, truncated toward zero.
std::int16_t to_pcm16(float x);

// Mean of each whole frame of `channels` interleaved samples into `out` (cleared first); a partial
// frame at the end is dropped.
template <class Sample>
void mixdown_mono(std::span<const Sample> interleaved, std::size_t channels, std::vector<float>& out);

}  // namespace audio
