#include "audio/mixer.h"

#include <algorithm>

namespace audio {
namespace {

// Room for one refill's resampled samples, plus the one the interpolation may add at a block's edge.
std::size_t refill_samples(std::uint32_t device_rate) {
  return MIX_BLOCK_SAMPLES * device_rate / AUDIO_SAMPLE_RATE + 2;
}

void refill(SpeakerStream& stream) {
  mix_into(*stream.mixer, stream.block);
  stream.scratch.clear();
  resample(stream.resampler, stream.block, stream.scratch);
  stream.ring.push_back(stream.scratch);
}

}  // namespace

void queue_source(Mixer& mixer, std::uint32_t source, std::span<const std::int16_t> samples,
                  Clock::time_point now) {
  auto sources = mixer.sources.lock();
  JitterBuffer& buffer = sources->try_emplace(source).first->second;
  buffer.samples.push_back(samples);
  buffer.last_packet = now;
  // A burst after a stall would otherwise play as a lasting delay: keep only the newest 100 ms.
  if (buffer.samples.size() > JITTER_MAX_SAMPLES) {
    buffer.samples.drop_front(buffer.samples.size() - JITTER_KEEP_SAMPLES);
  }
}

void mix_into(Mixer& mixer, std::span<float> block, Clock::time_point now) {
  std::fill(block.begin(), block.end(), 0.0f);
  auto sources = mixer.sources.lock();
  prune_sources(*sources, now);
  for (auto& [id, buffer] : *sources) {
    if (!buffer.playing) {
      // Waiting for 70 ms of samples rides out the network's jitter.
      if (buffer.samples.size() < JITTER_START_SAMPLES) continue;
      buffer.playing = true;
    }
    for (float& out : block) {
      if (buffer.samples.empty()) {
        buffer.playing = false;
        break;
      }
      out += static_cast<float>(buffer.samples.pop_front()) * 0x1p-15f;
    }
  }
  for (float& out : block) out = std::clamp(out, -1.0f, 1.0f);
}

void prune_sources(std::map<std::uint32_t, JitterBuffer>& sources, Clock::time_point now) {
  // Samples still waiting are kept however old: they play when the source talks again.
  std::erase_if(sources, [now](const auto& entry) {
    const JitterBuffer& buffer = entry.second;
    return buffer.samples.empty() && now - buffer.last_packet >= SOURCE_IDLE_LIMIT;
  });
}

void clear_sources(Mixer& mixer) { mixer.sources.lock()->clear(); }

void drop_source(Mixer& mixer, std::uint32_t source) { mixer.sources.lock()->erase(source); }

SpeakerStream::SpeakerStream(MixerRef mixer, std::size_t channels, std::uint32_t device_rate)
    : mixer(std::move(mixer)),
      channels(channels),
      block(MIX_BLOCK_SAMPLES),
      resampler(make_resampler(static_cast<double>(AUDIO_SAMPLE_RATE) / device_rate)) {
  // The callback runs on the device's thread: its lists get their working size now.
  scratch.reserve(refill_samples(device_rate));
  ring.reserve(refill_samples(device_rate));
  resampler.pending.reserve(MIX_BLOCK_SAMPLES + 1);
}

template <class Sample>
void speaker_fill(SpeakerStream& stream, std::span<Sample> out) {
  // A device never reports zero channels to a running stream; one sample per frame keeps this finite.
  const std::size_t channels = std::max<std::size_t>(stream.channels, 1);
  for (std::size_t start = 0; start < out.size(); start += channels) {
    while (stream.ring.empty()) refill(stream);
    const Sample sample = from_float<Sample>(stream.ring.pop_front());
    const std::size_t end = std::min(out.size(), start + channels);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(start),
              out.begin() + static_cast<std::ptrdiff_t>(end), sample);
  }
}

template void speaker_fill<float>(SpeakerStream&, std::span<float>);
template void speaker_fill<std::int32_t>(SpeakerStream&, std::span<std::int32_t>);
template void speaker_fill<std::int16_t>(SpeakerStream&, std::span<std::int16_t>);
template void speaker_fill<std::uint16_t>(SpeakerStream&, std::span<std::uint16_t>);

}  // namespace audio
