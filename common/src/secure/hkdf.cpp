/*
 * HKDF in two steps over libsodium's streaming HMAC-SHA256. extract keys an HMAC with the salt and
 * runs it over the input key material; expand chains HMAC blocks keyed with that result until out
 * is full; derive runs one, then the other. Every HMAC state, block and intermediate key is wiped
 * once it has been used.
 */
#include "secure/hkdf.h"

#include <sodium.h>

#include <algorithm>

#include "platform/crypto_init.h"

namespace hkdf {

std::array<std::uint8_t, HASH_LEN> extract(std::span<const std::uint8_t> salt,
                                           std::span<const std::uint8_t> ikm) {
  crypto_init::ensure();
  static constexpr std::array<std::uint8_t, HASH_LEN> zero_salt{};
  // The zero array is static, so the span still points at live memory after this line.
  if (salt.empty()) salt = zero_salt;
  std::array<std::uint8_t, HASH_LEN> prk;
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, salt.data(), salt.size());
  crypto_auth_hmacsha256_update(&state, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&state, prk.data());
  sodium_memzero(&state, sizeof state);
  return prk;
}

bool expand(std::span<const std::uint8_t, HASH_LEN> prk, std::span<const std::uint8_t> info,
            std::span<std::uint8_t> out) {
  crypto_init::ensure();
  // 255 blocks is the most the one-byte counter can number; a longer request would wrap it to 0.
  if (out.size() > MAX_OUTPUT) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  std::array<std::uint8_t, HASH_LEN> block{};
  std::size_t done = 0;
  // T(i) = HMAC(PRK, T(i-1) | info | i), T(0) empty.
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
    if (counter > 1) crypto_auth_hmacsha256_update(&state, block.data(), block.size());
    crypto_auth_hmacsha256_update(&state, info.data(), info.size());
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    sodium_memzero(&state, sizeof state);
    // The last block is cut to what is left: 40 bytes take block 1 whole and the first 8 bytes of
    // block 2.
    std::size_t n = std::min(block.size(), out.size() - done);
    std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
  sodium_memzero(block.data(), block.size());
  return true;
}

bool derive(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
            std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  auto prk = extract(salt, ikm);
  bool ok = expand(prk, info, out);
  sodium_memzero(prk.data(), prk.size());
  return ok;
}

}  // namespace hkdf
