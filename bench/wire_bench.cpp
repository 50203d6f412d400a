// The codec on the video path: encode and decode of a 100 KB Message::Video. Anchor: allocating and
// copying the same bytes twice (once each way), the least any codec must do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "picture.h"
#include "wire/wire.h"

namespace {

using bench_picture::PICTURE_BYTES;
using bench_picture::video;

// The floor for the codec's cost: one allocation and one copy per direction, with the source
// copied once outside the timed loop.
void BM_AnchorTwoCopies(benchmark::State& state) {
  const auto source = std::get<Message::Video>(video().value).data;
  for (auto _ : state) {
    std::vector<std::uint8_t> out(source.size());
    std::memcpy(out.data(), source.data(), source.size());
    std::vector<std::uint8_t> back(out.size());
    std::memcpy(back.data(), out.data(), out.size());
    // Keeps the second copy observable so the copies cannot be dropped as dead work.
    benchmark::DoNotOptimize(back.data());
  }
  // Every run counts PICTURE_BYTES per iteration, so their rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PICTURE_BYTES));
}
BENCHMARK(BM_AnchorTwoCopies);

// Full round trip per iteration; the decoded variant's index is kept observable so neither step is
// optimised away.
void BM_EncodeDecodeVideo(benchmark::State& state) {
  const Message msg = video();
  for (auto _ : state) {
    auto body = wire::encode_message(msg);
    auto back = wire::decode_message(*body);
    benchmark::DoNotOptimize(back->value.index());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PICTURE_BYTES));
}
BENCHMARK(BM_EncodeDecodeVideo);

void BM_EncodeVideo(benchmark::State& state) {
  const Message msg = video();
  for (auto _ : state) {
    auto body = wire::encode_message(msg);
    benchmark::DoNotOptimize(body->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PICTURE_BYTES));
}
BENCHMARK(BM_EncodeVideo);

void BM_DecodeVideo(benchmark::State& state) {
  // Encoded once before timing, so only decode_message is measured.
  const auto body = *wire::encode_message(video());
  for (auto _ : state) {
    auto back = wire::decode_message(body);
    benchmark::DoNotOptimize(back->value.index());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PICTURE_BYTES));
}
BENCHMARK(BM_DecodeVideo);

}  // namespace

BENCHMARK_MAIN();
