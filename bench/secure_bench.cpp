// The secure channel on the video path: a 100 KB Message::Video encoded, encrypted and framed into
// memory, and read back, decrypted and decoded. Anchor: libsodium's ChaCha20-Poly1305 alone over the
// same 100 KB in the same run; the ratios are printed at the end. Also one complete handshake, both
// sides in memory on two threads.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto_init.h"
#include "memory_pipe.h"
#include "picture.h"
#include "ratio_reporter.h"
#include "secure/secure.h"
#include "wire/wire.h"

namespace {

using bench_picture::PICTURE_BYTES;
using bench_picture::video;

spake2::Key bench_key() {
  spake2::Key key;
  std::memset(key.data(), 0x5a, key.size());
  return key;
}

// Takes every byte and keeps none: the send path without a reader.
class Sink final : public Stream {
 public:
  Result<std::size_t> read_some(std::span<std::uint8_t>) override { return 0; }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override { return bytes.size(); }
  Result<std::unique_ptr<Stream>> duplicate() override { return std::make_unique<Sink>(); }
  void shutdown_both() override {}
};

// Hands out the same bytes from the start for every new reader.
class Replay final : public Stream {
 public:
  explicit Replay(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t>) override { return 0; }
  Result<std::unique_ptr<Stream>> duplicate() override { return std::make_unique<Replay>(bytes_); }
  void shutdown_both() override {}

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

void BM_AnchorSeal(benchmark::State& state) {
  crypto_init::ensure();
  const auto plain = *wire::encode_message(video());
  std::vector<std::uint8_t> sealed(plain.size() + secure::TAG_LEN);
  const auto key = bench_key();
  const auto nonce = secure::nonce_for(0);
  for (auto _ : state) {
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plain.data(), plain.size(), nullptr, 0,
                                              nullptr, nonce.data(), key.data());
    benchmark::DoNotOptimize(sealed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PICTURE_BYTES));
}
BENCHMARK(BM_AnchorSeal);

void BM_SendVideo(benchmark::State& state) {
  const Message msg = video();
  secure::SendHalf half(std::make_unique<Sink>(), bench_key());
  for (auto _ : state) {
    auto sent = secure::send(half, msg);
    if (!sent) state.SkipWithError(sent.error().text.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PICTURE_BYTES));
}
BENCHMARK(BM_SendVideo);

void BM_AnchorOpen(benchmark::State& state) {
  crypto_init::ensure();
  const auto plain = *wire::encode_message(video());
  std::vector<std::uint8_t> sealed(plain.size() + secure::TAG_LEN);
  std::vector<std::uint8_t> opened(plain.size());
  const auto key = bench_key();
  const auto nonce = secure::nonce_for(0);
  crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plain.data(), plain.size(), nullptr, 0,
                                            nullptr, nonce.data(), key.data());
  for (auto _ : state) {
    if (crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), nullptr, nullptr, sealed.data(),
                                                  sealed.size(), nullptr, 0, nonce.data(), key.data()) != 0)
      state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PICTURE_BYTES));
}
BENCHMARK(BM_AnchorOpen);

void BM_RecvVideo(benchmark::State& state) {
  // A run of frames with counters 0..FRAMES-1, read by one half as a connection reads them (its frame
  // buffer reused); a new half starts at counter 0 again after the last one.
  constexpr int FRAMES = 64;
  auto [writer, reader] = memory_pipe::make_pair();
  secure::SendHalf sender(std::move(writer), bench_key());
  const std::size_t frame_len = 4 + wire::encoded_size(video()) + secure::TAG_LEN;
  std::vector<std::uint8_t> frames(frame_len * FRAMES);
  for (int i = 0; i < FRAMES; ++i) {
    (void)secure::send(sender, video());
    (void)stream::read_exact(*reader, std::span(frames).subspan(frame_len * i, frame_len));
  }
  auto half = std::make_unique<secure::RecvHalf>(std::make_unique<Replay>(frames), bench_key());
  int read = 0;
  for (auto _ : state) {
    if (read == FRAMES) {
      state.PauseTiming();
      half = std::make_unique<secure::RecvHalf>(std::make_unique<Replay>(frames), bench_key());
      read = 0;
      state.ResumeTiming();
    }
    auto got = secure::recv(*half);
    ++read;
    if (!got) state.SkipWithError(got.error().text.c_str());
    benchmark::DoNotOptimize(got->value.index());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PICTURE_BYTES));
}
BENCHMARK(BM_RecvVideo);

void BM_Handshake(benchmark::State& state) {
  for (auto _ : state) {
    auto [viewer_end, host_end] = memory_pipe::make_pair();
    Result<std::pair<secure::SendHalf, secure::RecvHalf>> host = io_error(ErrorKind::Other, "not run");
    std::thread host_side([&] { host = secure::handshake(*host_end, true, "123456", "123456789"); });
    auto viewer = secure::handshake(*viewer_end, false, "123456", "123456789");
    host_side.join();
    if (!viewer || !host) state.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::run(argc, argv, {{"BM_SendVideo", "BM_AnchorSeal"}, {"BM_RecvVideo", "BM_AnchorOpen"}});
}
