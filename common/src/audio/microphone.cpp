/*
 * Turns interleaved device buffers into encoded packets: each call mixes down to mono, resamples,
 * converts to 16-bit samples and hands on one packet whenever PACKET_SAMPLES are pending.
 */
#include "audio/microphone.h"

#include <utility>

namespace audio {

// The resampler's ratio is device rate over AUDIO_SAMPLE_RATE, e.g. 48000 Hz against 16 kHz gives
// 3.0.
MicrophoneStream::MicrophoneStream(PacketCallback on_packet, std::size_t channels, std::uint32_t device_rate)
    : resampler(make_resampler(static_cast<double>(device_rate) / AUDIO_SAMPLE_RATE)),
      on_packet(std::move(on_packet)),
      channels(channels) {
  pending.reserve(PACKET_SAMPLES);
  packet.reserve(PACKET_BYTES);
}

template <class Sample>
void microphone_fill(MicrophoneStream& stream, std::span<const Sample> interleaved) {
  mixdown_mono(interleaved, stream.channels, stream.mono);
  stream.resampled.clear();
  resample(stream.resampler, stream.mono, stream.resampled);
  for (float sample : stream.resampled) {
    stream.pending.push_back(to_pcm16(sample));
    // Leftover samples wait in pending for the next buffer, and step_index carries the encoder's
    // state from packet to packet.
    if (stream.pending.size() == PACKET_SAMPLES) {
      encode_adpcm_into(stream.pending, stream.step_index, stream.packet);
      stream.on_packet(stream.packet);
      stream.pending.clear();
    }
  }
}

// The template is defined here, so each sample type an InputBuffer can hold is instantiated
// explicitly.
template void microphone_fill<float>(MicrophoneStream&, std::span<const float>);
template void microphone_fill<std::int32_t>(MicrophoneStream&, std::span<const std::int32_t>);
template void microphone_fill<std::int16_t>(MicrophoneStream&, std::span<const std::int16_t>);
template void microphone_fill<std::uint16_t>(MicrophoneStream&, std::span<const std::uint16_t>);

}  // namespace audio
