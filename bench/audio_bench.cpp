// The voice stages that run on the audio devices' callback threads, and the microphone's whole callback.
// Anchor: real time. Each stage reports "budget_ppm", its CPU time in millionths of the audio it handles (a
// packet covers 20 ms, a device buffer 10 ms, a mix block the 5 ms of one speaker refill), and "allocs", the
// allocations per call once its lists have their working size (goal: none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <new>
#include <numbers>
#include <vector>

#include "audio/microphone.h"
#include "audio/mixer.h"

namespace {

std::atomic<std::uint64_t> allocations{0};

void* counted_alloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::size_t SOURCES = 5;
constexpr double PACKET_SECONDS = 0.020;
constexpr double BUFFER_SECONDS = 0.010;
constexpr double BLOCK_SECONDS = 0.005;

// Two tones and a little noise, at the given rate: something like a voice, never silence.
std::vector<float> voice(std::size_t count, double rate) {
  std::vector<float> out(count);
  unsigned noise = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    noise = noise * 1103515245u + 12345u;
    const double n = static_cast<double>(noise >> 16) / 65536.0 - 0.5;
    out[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 220 * t) +
                                0.2 * std::sin(2 * std::numbers::pi * 1375 * t) + 0.05 * n);
  }
  return out;
}

std::vector<std::int16_t> voice_pcm16(std::size_t count) {
  std::vector<std::int16_t> out;
  for (const float x : voice(count, audio::AUDIO_SAMPLE_RATE)) out.push_back(audio::to_pcm16(x));
  return out;
}

// This thread's CPU time, as the CPU column counts it.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Warm-up calls first, so the lists reach their working size; then the counts are the steady state.
// A step gets the state only inside the timed loop, where it may pause the timing; `untimed` is the
// CPU time it spent paused.
template <class Step>
void run(benchmark::State& state, double budget_seconds, Step step, const double* untimed = nullptr) {
  for (int i = 0; i < 100; ++i) step(nullptr);
  const std::uint64_t allocations_before = allocations.load();
  const double untimed_before = untimed ? *untimed : 0.0;
  const double start = cpu_seconds();
  for (auto _ : state) step(&state);
  const double spent = cpu_seconds() - start - (untimed ? *untimed - untimed_before : 0.0);
  const auto calls = static_cast<double>(state.iterations());
  state.counters["allocs"] = static_cast<double>(allocations.load() - allocations_before) / calls;
  state.counters["budget_ppm"] = 1e6 * spent / (calls * budget_seconds);
}

void BM_EncodePacket(benchmark::State& state) {
  const auto pcm = voice_pcm16(audio::PACKET_SAMPLES);
  std::uint8_t index = 0;
  std::vector<std::uint8_t> packet;
  run(state, PACKET_SECONDS, [&](benchmark::State*) {
    audio::encode_adpcm_into(pcm, index, packet);
    benchmark::DoNotOptimize(packet.data());
  });
}
BENCHMARK(BM_EncodePacket);

// Runs on a session thread and allocates its result, as play_packet's decode does.
void BM_DecodePacket(benchmark::State& state) {
  std::uint8_t index = 0;
  const auto packet = audio::encode_adpcm(voice_pcm16(audio::PACKET_SAMPLES), index);
  run(state, PACKET_SECONDS, [&](benchmark::State*) {
    auto samples = audio::decode_adpcm(packet, audio::PACKET_SAMPLES);
    benchmark::DoNotOptimize(samples.data());
  });
}
BENCHMARK(BM_DecodePacket);

// 10 ms of a microphone at the device rate down to 16 kHz.
void BM_Resample10ms(benchmark::State& state) {
  const auto rate = static_cast<double>(state.range(0));
  const auto block = voice(static_cast<std::size_t>(rate * BUFFER_SECONDS), rate);
  auto resampler = audio::make_resampler(rate / audio::AUDIO_SAMPLE_RATE);
  std::vector<float> out;
  run(state, BUFFER_SECONDS, [&](benchmark::State*) {
    out.clear();
    audio::resample(resampler, block, out);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Resample10ms)->Arg(44100)->Arg(48000);

// Five talking sources, topped up to 300 ms outside the timing before they can run dry.
struct Talkers {
  Talkers() : mixer(std::make_shared<audio::Mixer>()), speech(voice_pcm16(audio::JITTER_MAX_SAMPLES)) {
    top_up();
  }
  void top_up() {
    for (std::uint32_t source = 1; source <= SOURCES; ++source) {
      std::size_t held = 0;
      {
        auto sources = mixer->sources.lock();
        if (auto found = sources->find(source); found != sources->end()) held = found->second.samples.size();
      }
      audio::queue_source(*mixer, source, std::span(speech).first(audio::JITTER_MAX_SAMPLES - held));
    }
  }
  // Every `period` calls, which together take less than 4000 samples a source.
  void maybe_top_up(benchmark::State* timed, std::size_t period) {
    if (++calls % period != 0) return;
    if (timed) timed->PauseTiming();
    const double start = cpu_seconds();
    top_up();
    untimed += cpu_seconds() - start;
    if (timed) timed->ResumeTiming();
  }
  audio::MixerRef mixer;
  std::vector<std::int16_t> speech;
  std::size_t calls = 0;
  double untimed = 0.0;
};

void BM_Mix80FiveSources(benchmark::State& state) {
  Talkers talkers;
  std::vector<float> block(audio::MIX_BLOCK_SAMPLES);
  run(
      state, BLOCK_SECONDS,
      [&](benchmark::State* timed) {
        talkers.maybe_top_up(timed, 40);
        audio::mix_into(*talkers.mixer, block);
        benchmark::DoNotOptimize(block.data());
      },
      &talkers.untimed);
}
BENCHMARK(BM_Mix80FiveSources);

// One 10 ms device buffer of 48 kHz stereo float: two refills of 80 and their resampling.
void BM_SpeakerFill10ms(benchmark::State& state) {
  Talkers talkers;
  audio::SpeakerStream stream(talkers.mixer, 2, 48000);
  std::vector<float> out(2 * 480);
  run(
      state, BUFFER_SECONDS,
      [&](benchmark::State* timed) {
        talkers.maybe_top_up(timed, 20);
        audio::speaker_fill<float>(stream, out);
        benchmark::DoNotOptimize(out.data());
      },
      &talkers.untimed);
}
BENCHMARK(BM_SpeakerFill10ms);

// The microphone's whole data callback for one 10 ms device buffer of stereo float: mixdown,
// resampling to 16 kHz and an encoded packet every 320 samples (goal: under 1 %, 10,000 ppm).
void BM_MicrophoneCallback10ms(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto mono = voice(rate / 100, rate);
  std::vector<float> buffer;
  for (const float x : mono) buffer.insert(buffer.end(), {x, x});
  std::size_t sent = 0;
  audio::MicrophoneStream stream([&](std::span<const std::uint8_t> packet) { sent += packet.size(); }, 2,
                                 rate);
  run(state, BUFFER_SECONDS, [&](benchmark::State*) {
    audio::microphone_fill(stream, std::span<const float>(buffer));
    benchmark::DoNotOptimize(sent);
  });
}
BENCHMARK(BM_MicrophoneCallback10ms)->Arg(44100)->Arg(48000);

}  // namespace

BENCHMARK_MAIN();
