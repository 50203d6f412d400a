#pragma once
// The speaker side of voice: one jitter buffer per source, mixed into one 16 kHz mono signal that the
// speaker's device callback resamples and writes to every channel.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "audio/codec.h"
#include "sync/ring.h"
#include "sync/guarded.h"

namespace audio {

inline constexpr std::size_t JITTER_START_SAMPLES = 1120;  // 70 ms
inline constexpr std::size_t JITTER_MAX_SAMPLES = 4800;    // 300 ms
inline constexpr std::size_t JITTER_KEEP_SAMPLES = 1600;   // 100 ms
inline constexpr std::size_t MIX_BLOCK_SAMPLES = 80;       // 5 ms
// A source that is empty and has had no packet for this long is dropped.
inline constexpr std::chrono::seconds SOURCE_IDLE_LIMIT{10};

using Clock = std::chrono::steady_clock;

// The rings below keep their storage: queueing and mixing allocate nothing once they have grown.
struct JitterBuffer {
  Ring<std::int16_t> samples;
  Clock::time_point last_packet{};
  bool playing = false;
};

// Shared between the engine and the running speaker stream; lives as long as the last holder.
struct Mixer {
  Guarded<std::map<std::uint32_t, JitterBuffer>> sources;
};
using MixerRef = std::shared_ptr<Mixer>;

void queue_source(Mixer& mixer, std::uint32_t source, std::span<const std::int16_t> samples,
                  Clock::time_point now = Clock::now());
// Fills the block with the mix of every playing source, clamped to -1..1.
void mix_into(Mixer& mixer, std::span<float> block, Clock::time_point now = Clock::now());
// Called by mix_into under the mixer's lock.
void prune_sources(std::map<std::uint32_t, JitterBuffer>& sources, Clock::time_point now);
void clear_sources(Mixer& mixer);
// A source whose talker is gone for good: samples that never reached the start of play would
// otherwise keep it, and its id never comes back to drain them.
void drop_source(Mixer& mixer, std::uint32_t source);

// The speaker's device-callback state; its lists keep their storage between calls.
struct SpeakerStream {
  SpeakerStream(MixerRef mixer, std::size_t channels, std::uint32_t device_rate);
  MixerRef mixer;
  std::size_t channels;
  Ring<float> ring;
  std::vector<float> block;
  std::vector<float> scratch;
  Resampler resampler;
};

// Fills a whole device buffer of interleaved samples (the last frame may be short); every channel of
// a frame gets the same sample.
template <class Sample>
void speaker_fill(SpeakerStream& stream, std::span<Sample> out);

}  // namespace audio
