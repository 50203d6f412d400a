// One password hash, against the anchor of the same 100,001 SHA-256 digests done with libsodium's
// one-shot call over a concatenated buffer.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "secure/password.h"

namespace {

const std::string ID = "123456789";
const std::string PASSWORD = "correct horse battery";

// Times one password::hash over the fixed ID and PASSWORD, in milliseconds; DoNotOptimize keeps
// the result from being dropped as unused.
void BM_PasswordHash(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(password::hash(ID, PASSWORD));
}
BENCHMARK(BM_PasswordHash)->Unit(benchmark::kMillisecond);

// Anchor: one SHA-256 digest of ID, then HASH_ROUNDS more, each taken over the previous 32-byte
// digest followed by PASSWORD.
void BM_AnchorOneShotSha256(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  for (auto _ : state) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> h{};
    // The buffer is laid out as digest then password, so the password is copied in once per
    // iteration and each round overwrites only the front h.size() bytes.
    std::vector<unsigned char> buffer(h.size() + PASSWORD.size());
    std::memcpy(buffer.data() + h.size(), PASSWORD.data(), PASSWORD.size());
    crypto_hash_sha256(h.data(), reinterpret_cast<const unsigned char*>(ID.data()), ID.size());
    for (int round = 0; round < password::HASH_ROUNDS; ++round) {
      std::memcpy(buffer.data(), h.data(), h.size());
      crypto_hash_sha256(h.data(), buffer.data(), buffer.size());
    }
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_AnchorOneShotSha256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
