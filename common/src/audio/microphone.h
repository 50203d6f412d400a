#pragma once
// The microphone's data path: one device buffer in, a packet out for every 320 samples at 16 kHz.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "audio/codec.h"

namespace audio {

// Called with each encoded packet, on the layer's capture thread; must be safe to call while the
// owner's other threads run.
using PacketCallback = std::function<void(std::span<const std::uint8_t>)>;

// Owned by the microphone's data callback; its lists keep their storage between calls, so the
// steady state allocates nothing.
struct MicrophoneStream {
  MicrophoneStream(PacketCallback on_packet, std::size_t channels, std::uint32_t device_rate);
  std::vector<float> mono;
  std::vector<float> resampled;
  Resampler resampler;
  std::vector<std::int16_t> pending;
  std::uint8_t step_index = 0;
  std::vector<std::uint8_t> packet;
  PacketCallback on_packet;
  std::size_t channels;
};

// One device buffer of interleaved samples: mono mixdown, resampling to 16 kHz, and a packet for the
// callback whenever 320 samples are pending.
template <class Sample>
void microphone_fill(MicrophoneStream& stream, std::span<const Sample> interleaved);

}  // namespace audio
