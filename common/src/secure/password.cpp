/*
 * Computes the password hash as one salted SHA-256 pass over prefix, device ID and password, then
 * a chain of re-hashes that each mix the password back in, and wipes the intermediate state
 * afterwards; also tests six-digit codes.
 */
#include "secure/password.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/crypto_init.h"
#include "secure/labels.h"
#include "text/textutil.h"

namespace password {
namespace {
void update(crypto_hash_sha256_state& state, std::string_view bytes) {
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
}  // namespace

std::string hash(std::string_view device_id, std::string_view password) {
  crypto_init::ensure();
  crypto_hash_sha256_state state;
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> h;

  crypto_hash_sha256_init(&state);
  update(state, labels::PASSWORD_HASH_PREFIX);
  update(state, device_id);
  // The separator keeps ID and password apart: ID "12" with password "3x" hashes "12:3x", while ID
  // "123" with password "x" hashes "123:x".
  update(state, ":");
  update(state, password);
  crypto_hash_sha256_final(&state, h.data());

  // The streaming state needs no buffer of digest + password, so the password is not copied.
  for (int round = 0; round < HASH_ROUNDS; ++round) {
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, h.data(), h.size());
    update(state, password);
    crypto_hash_sha256_final(&state, h.data());
  }

  auto text = textutil::to_hex(h);
  sodium_memzero(&state, sizeof state);
  sodium_memzero(h.data(), h.size());
  return text;
}

bool is_six_digit_code(std::string_view text) {
  // Trimmed first, so " 123456 " passes; only ASCII '0' to '9' count as digits.
  auto code = textutil::trim(text);
  return code.size() == 6 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace password
