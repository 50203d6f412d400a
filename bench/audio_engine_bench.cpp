// The microphone's whole data callback for one device buffer (mixdown, resampling to 16 kHz,
// encoding every 320 samples), against the anchor of its own period: a 10 ms buffer must be done
// long before the next one comes. Also counts the heap allocations per call once the stream's
// lists have grown (the steady state), which must be none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "audio/microphone.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr double PERIOD_SECONDS = 0.010;

// 10 ms of interleaved float from a device at `rate` with `channels` channels: a 440 Hz tone.
std::vector<float> device_buffer(std::uint32_t rate, std::size_t channels) {
  std::vector<float> out;
  for (std::uint32_t frame = 0; frame < rate / 100; ++frame) {
    float value = 0.5f * static_cast<float>(std::sin(2 * 3.14159265358979 * 440.0 * frame / rate));
    for (std::size_t channel = 0; channel < channels; ++channel) out.push_back(value);
  }
  return out;
}

void BM_MicrophoneCallback(benchmark::State& state) {
  auto rate = static_cast<std::uint32_t>(state.range(0));
  auto channels = static_cast<std::size_t>(state.range(1));
  std::size_t packets = 0;
  audio::MicrophoneStream stream([&](std::span<const std::uint8_t> packet) { packets += packet.size(); },
                                 channels, rate);
  std::vector<float> buffer = device_buffer(rate, channels);
  // One second first, so every list has reached its working size.
  for (int warm = 0; warm < 100; ++warm) audio::microphone_fill(stream, std::span<const float>(buffer));

  long before = g_allocations.load();
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    audio::microphone_fill(stream, std::span<const float>(buffer));
    benchmark::DoNotOptimize(packets);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto calls = static_cast<double>(state.iterations());
  state.counters["allocs_per_call"] = static_cast<double>(g_allocations.load() - before) / calls;
  state.counters["period_pct"] = seconds / calls / PERIOD_SECONDS * 100;
}
BENCHMARK(BM_MicrophoneCallback)
    ->Args({44100, 2})
    ->Args({48000, 2})
    ->Args({48000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
