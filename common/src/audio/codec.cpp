/*
 * Implements the voice codec and the sample conversions around it. The encoder writes the first
 * sample raw and the step index into a 3-byte header, then packs one 4-bit code per following
 * sample, low nibble first. It quantises each sample against a predictor that it advances with the
 * decoder's own apply_code and next_index, so encoder and decoder stay in step. The resampler
 * first smooths a block with a box filter when the ratio rounds to 2 or more, then interpolates
 * linearly, carrying leftover samples and the fractional read position between calls. The
 * conversions map device formats to floats and back with saturation, turning NaN into silence.
 */
#include "audio/codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "platform/threads.h"

namespace audio {
namespace {

constexpr std::size_t HEADER_BYTES = 3;
constexpr int MAX_STEP_INDEX = 88;

// The IMA/DVI step sizes and index adjustments.
constexpr std::array<std::int32_t, MAX_STEP_INDEX + 1> STEP_SIZES = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr std::array<int, 8> INDEX_ADJUST = {-1, -1, -1, -1, 2, 4, 6, 8};

// Example: 320 samples give 3 + 160 = 163 bytes, which is PACKET_BYTES; 1 sample gives only the
// 3-byte header.
std::size_t packet_size(std::size_t samples) {
  // n samples give n - 1 codes, two to a byte: ceil((n - 1) / 2) is n / 2.
  return samples == 0 ? 0 : HEADER_BYTES + samples / 2;
}

// The code's low three bits pick the adjustment and the sign bit is ignored; e.g. index 0 with
// code 1 stays 0 by the clamp, and with code 7 moves to 8.
int next_index(int index, unsigned code) {
  return std::clamp(index + INDEX_ADJUST[code & 7u], 0, MAX_STEP_INDEX);
}

std::int32_t clamp16(std::int32_t value) {
  return std::clamp<std::int32_t>(value, std::numeric_limits<std::int16_t>::min(),
                                  std::numeric_limits<std::int16_t>::max());
}

// One step of the decoder, shared by the encoder so both predictors move identically.
std::int32_t apply_code(std::int32_t predictor, std::int32_t step, unsigned code) {
  // The difference is step/8 plus step, step/2 and step/4 for the set bits, each integer-divided;
  // e.g. step 16 and code 5 give 2 + 16 + 4 = 22.
  std::int32_t difference = step / 8;
  if (code & 4u) difference += step;
  if (code & 2u) difference += step / 2;
  if (code & 1u) difference += step / 4;
  // The clamp keeps the predictor a 16-bit value on both sides, so both sides clamp the same way.
  return clamp16((code & 8u) ? predictor - difference : predictor + difference);
}

// A greedy split of |sample - predictor| against step, step/2 and step/4, with bit 8 for a
// negative difference; e.g. predictor 0, step 16, sample 22: 22 ≥ 16 sets 4 leaving 6, 6 < 8, 6 ≥
// 4 sets 1, so the code is 5.
unsigned quantise(std::int32_t predictor, std::int32_t step, std::int32_t sample) {
  std::int32_t difference = sample - predictor;
  unsigned code = 0;
  if (difference < 0) {
    code = 8;
    difference = -difference;
  }
  if (difference >= step) {
    code |= 4;
    difference -= step;
  }
  if (difference >= step / 2) {
    code |= 2;
    difference -= step / 2;
  }
  if (difference >= step / 4) code |= 1;
  return code;
}

// A NaN passes every clamp and makes the integer cast undefined: it becomes silence.
double or_silence(float x) { return std::isnan(x) ? 0.0 : static_cast<double>(x); }

template <class T>
T saturate(double value) {
  // Clamping in double before the cast keeps out-of-range values out of the conversion; the cast
  // then truncates toward zero.
  return static_cast<T>(std::clamp(value, static_cast<double>(std::numeric_limits<T>::min()),
                                   static_cast<double>(std::numeric_limits<T>::max())));
}

}  // namespace

std::vector<std::uint8_t> encode_adpcm(std::span<const std::int16_t> samples, std::uint8_t& step_index) {
  std::vector<std::uint8_t> packet;
  encode_adpcm_into(samples, step_index, packet);
  return packet;
}

void encode_adpcm_into(std::span<const std::int16_t> samples, std::uint8_t& step_index,
                       std::vector<std::uint8_t>& out) {
  // Sized and zero-filled first because the codes are OR-ed into their nibbles below; an empty
  // input leaves out empty and step_index untouched.
  out.assign(packet_size(samples.size()), 0);
  if (samples.empty()) return;
  // An index above 88 is clamped so STEP_SIZES is never read past its end.
  int index = std::min<int>(step_index, MAX_STEP_INDEX);
  // The first sample goes out little-endian as its raw 16-bit pattern.
  const auto first = static_cast<std::uint16_t>(samples[0]);
  out[0] = static_cast<std::uint8_t>(first & 0xFFu);
  out[1] = static_cast<std::uint8_t>(first >> 8);
  out[2] = static_cast<std::uint8_t>(index);
  std::int32_t predictor = samples[0];
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const std::int32_t step = STEP_SIZES[index];
    const unsigned code = quantise(predictor, step, samples[i]);
    predictor = apply_code(predictor, step, code);
    index = next_index(index, code);
    const std::size_t nth = i - 1;
    // Even code positions take the low nibble and odd ones the high: codes 0 and 1 share byte 3,
    // codes 2 and 3 byte 4.
    out[HEADER_BYTES + nth / 2] |= static_cast<std::uint8_t>(nth % 2 == 0 ? code : code << 4);
  }
  // Kept for the next packet, whose header starts with this index.
  step_index = static_cast<std::uint8_t>(index);
}

std::vector<std::int16_t> decode_adpcm(std::span<const std::uint8_t> packet, std::size_t limit) {
  std::vector<std::int16_t> samples;
  // Fewer than 3 bytes carry no first sample, so nothing is decoded.
  if (packet.size() < HEADER_BYTES || limit == 0) return samples;
  // Each code byte holds two codes; e.g. 163 bytes give 320 codes and up to 321 samples, which a
  // limit of PACKET_SAMPLES cuts at 320.
  const std::size_t codes = (packet.size() - HEADER_BYTES) * 2;
  samples.reserve(std::min(limit, codes + 1));
  // The header's two bytes are rebuilt into the signed first sample, mirroring the encoder.
  std::int32_t predictor = static_cast<std::int16_t>(packet[0] | (packet[1] << 8));
  // Clamped as in the encoder, since this byte comes from the packet.
  int index = std::min<int>(packet[2], MAX_STEP_INDEX);
  samples.push_back(static_cast<std::int16_t>(predictor));
  for (std::size_t nth = 0; nth < codes && samples.size() < limit; ++nth) {
    const std::uint8_t byte = packet[HEADER_BYTES + nth / 2];
    const unsigned code = nth % 2 == 0 ? byte & 0x0Fu : byte >> 4;
    predictor = apply_code(predictor, STEP_SIZES[index], code);
    index = next_index(index, code);
    samples.push_back(static_cast<std::int16_t>(predictor));
  }
  return samples;
}

Resampler make_resampler(double ratio) { return Resampler{.pending = {}, .ratio = ratio, .position = 0.0}; }

void resample(Resampler& resampler, std::span<const float> block, std::vector<float>& out) {
  const double ratio = resampler.ratio;
  // A zero, negative or endless ratio would never move the read position: the loop below would not end.
  if (!(ratio > 0.0) || !std::isfinite(ratio)) fatal("resampler ratio must be positive and finite");
  auto& pending = resampler.pending;
  const std::size_t count = block.size();
  // taps is the ratio rounded: 48000 / 16000 gives 3 taps, a window from i - 1 to i + 1; ratios
  // under 1.5 skip the filter.
  const double taps = std::max(1.0, std::round(ratio));
  if (taps < 2.0) {
    pending.insert(pending.end(), block.begin(), block.end());
  } else {
    // A box filter against aliasing, its window cut at the block's edges; a running sum keeps it
    // linear in the block size whatever the half-width.
    const double half_taps = std::floor(taps / 2.0);
    const std::size_t half =
        half_taps >= static_cast<double>(count) ? count : static_cast<std::size_t>(half_taps);
    const std::size_t base = pending.size();
    pending.resize(base + count);
    double sum = 0.0;
    std::size_t lo = 0;
    std::size_t hi = 0;  // the window is [lo, hi)
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t want_hi = std::min(count, i + half + 1);
      for (; hi < want_hi; ++hi) sum += block[hi];
      // Near the edges the window is shorter and the division by hi - lo averages only what it
      // holds: at i = 0 with half 1, the mean of block[0] and block[1].
      const std::size_t want_lo = i > half ? i - half : 0;
      for (; lo < want_lo; ++lo) sum -= block[lo];
      pending[base + i] = static_cast<float>(sum / static_cast<double>(hi - lo));
    }
  }
  double position = resampler.position;
  // Runs only while pending[i + 1] exists for the interpolation.
  while (static_cast<double>(pending.size()) > position + 1.0) {
    const auto i = static_cast<std::size_t>(position);
    const auto f = static_cast<float>(position - static_cast<double>(i));
    out.push_back((1.0f - f) * pending[i] + f * pending[i + 1]);
    position += ratio;
  }
  // Whole samples before the read position are dropped and the position made relative to what
  // remains. E.g. 12 pending with ratio 2.5: reads at 0, 2.5, 5, 7.5 and 10 give five samples,
  // then position 12.5 consumes all 12 and carries 0.5.
  const std::size_t consumed = std::min(pending.size(), static_cast<std::size_t>(position));
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
  resampler.position = position - static_cast<double>(consumed);
}

// Full-scale signed integers map onto [-1, 1): int32 by 2^-31, int16 by 2^-15; unsigned 16-bit is
// re-centred on 32768 first, so 0 gives -1 and 32768 gives 0.
float to_float(std::int32_t x) { return static_cast<float>(static_cast<double>(x) * 0x1p-31); }
float to_float(std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
float to_float(std::uint16_t x) {
  return static_cast<float>(static_cast<std::int32_t>(x) - 32768) * 0x1p-15f;
}

template <>
std::int32_t from_float<std::int32_t>(float x) {
  // Scaled by the positive maximum, so 1.0 gives the maximum and -1.0 one above the minimum;
  // anything beyond saturates.
  return saturate<std::int32_t>(or_silence(x) * 2147483647.0);
}
template <>
std::int16_t from_float<std::int16_t>(float x) {
  return saturate<std::int16_t>(or_silence(x) * 32767.0);
}
template <>
std::uint16_t from_float<std::uint16_t>(float x) {
  // Offset by 32768 after scaling: 0.0 gives 32768 and -1.0 gives 1.
  return saturate<std::uint16_t>(or_silence(x) * 32767.0 + 32768.0);
}

std::int16_t to_pcm16(float x) {
  // E.g. 0.5 gives 16383.5, truncated to 16383.
  return saturate<std::int16_t>(std::clamp(or_silence(x), -1.0, 1.0) * 32767.0);
}

template <class Sample>
void mixdown_mono(std::span<const Sample> interleaved, std::size_t channels, std::vector<float>& out) {
  out.clear();
  // Zero channels would divide by zero below, so out stays empty.
  if (channels == 0) return;
  // E.g. 7 stereo samples make 3 frames; the seventh sample is dropped.
  const std::size_t frames = interleaved.size() / channels;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0f;
    for (const Sample sample : interleaved.subspan(frame * channels, channels)) sum += to_float(sample);
    out.push_back(sum / static_cast<float>(channels));
  }
}

// Explicit instantiations for the four sample types of SampleFormat, since the template is defined
// only here.
template void mixdown_mono<float>(std::span<const float>, std::size_t, std::vector<float>&);
template void mixdown_mono<std::int32_t>(std::span<const std::int32_t>, std::size_t, std::vector<float>&);
template void mixdown_mono<std::int16_t>(std::span<const std::int16_t>, std::size_t, std::vector<float>&);
template void mixdown_mono<std::uint16_t>(std::span<const std::uint16_t>, std::size_t, std::vector<float>&);

}  // namespace audio
