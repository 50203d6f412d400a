#include "secure/spake2.h"

#include <sodium.h>

#include <algorithm>

#include "platform/threads.h"
#include "platform/crypto_init.h"
#include "secure/hkdf.h"
#include "secure/labels.h"

namespace spake2 {

void wipe_bytes(void* bytes, std::size_t size) { sodium_memzero(bytes, size); }

namespace {

using Point = std::array<std::uint8_t, crypto_core_ed25519_BYTES>;

struct Blinding {
  Point m;  // blinds side A
  Point n;  // blinds side B
};

Point point_from_hex(const char* hex) {
  Point p{};
  std::size_t length = 0;
  if (sodium_hex2bin(p.data(), p.size(), hex, 64, nullptr, &length, nullptr) != 0 || length != p.size() ||
      !crypto_core_ed25519_is_valid_point(p.data()))
    fatal("SPAKE2 blinding point is not a valid point");
  return p;
}

const Blinding& blinding() {
  static const Blinding points{
      point_from_hex("15cfd18e385952982b6a8f8c7854963b58e34388c8e6dae891db756481a02312"),
      point_from_hex("f04f2e7eb734b2a8f8b472eaf9c3c632576ac64aea650b496a8a20ff00e583c3"),
  };
  return points;
}

const Point& blinding_of(Side side) { return side == Side::A ? blinding().m : blinding().n; }

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest;
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

IoError exchange_failed(ErrorKind kind) { return IoError{kind, "key exchange failed"}; }

}  // namespace

Result<Exchange> Exchange::start(Side own, std::span<const std::uint8_t> password, std::string_view id_a,
                                 std::string_view id_b) {
  crypto_init::ensure();
  Secret<64> random;
  randombytes_buf(random.data(), random.size());
  return start_with(own, random.span(), password, id_a, id_b);
}

Result<Exchange> Exchange::start_with(Side own, std::span<const std::uint8_t, 64> random,
                                      std::span<const std::uint8_t> password, std::string_view id_a,
                                      std::string_view id_b) {
  crypto_init::ensure();
  Exchange ex;
  ex.own_ = own;
  // The 64 random bytes are a little-endian number, reduced mod l.
  crypto_core_ed25519_scalar_reduce(ex.scalar_.data(), random.data());

  // pw: 48 bytes of HKDF output read as a big-endian number, reduced mod l. The reduction takes a
  // little-endian 64-byte value, so the bytes are reversed into a zero-padded buffer.
  Secret<48> okm;
  if (!hkdf::derive({}, password, as_bytes(labels::SPAKE2_PASSWORD_INFO), okm.span()))
    return std::unexpected(exchange_failed(ErrorKind::Other));
  Secret<64> wide;
  std::reverse_copy(okm.data(), okm.data() + okm.size(), wide.data());
  crypto_core_ed25519_scalar_reduce(ex.password_.data(), wide.data());

  crypto_hash_sha256(ex.password_hash_.data(), password.data(), password.size());
  ex.id_a_hash_ = sha256(as_bytes(id_a));
  ex.id_b_hash_ = sha256(as_bytes(id_b));

  // Own element: x*B + pw*M (side A) or y*B + pw*N (side B). libsodium refuses a zero scalar or an
  // identity result; with random scalars that does not happen, but it is not assumed.
  Secret<32> random_part;
  Secret<32> password_part;
  ex.message_[0] = static_cast<std::uint8_t>(own);
  if (crypto_scalarmult_ed25519_base_noclamp(random_part.data(), ex.scalar_.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(password_part.data(), ex.password_.data(), blinding_of(own).data()) !=
          0 ||
      crypto_core_ed25519_add(ex.message_.data() + 1, random_part.data(), password_part.data()) != 0)
    return std::unexpected(exchange_failed(ErrorKind::Other));
  return ex;
}

Result<Key> Exchange::finish(std::span<const std::uint8_t> peer_message) const {
  const Side peer = own_ == Side::A ? Side::B : Side::A;
  // is_valid_point also refuses small-order points and points outside the prime-order subgroup,
  // which an honest peer never sends.
  if (peer_message.size() != MESSAGE_LEN || peer_message[0] != static_cast<std::uint8_t>(peer) ||
      !crypto_core_ed25519_is_valid_point(peer_message.data() + 1))
    return std::unexpected(exchange_failed(ErrorKind::InvalidData));
  const std::uint8_t* peer_element = peer_message.data() + 1;

  // K = own scalar * (peer element - pw * peer's blinding point)
  Secret<32> unblind;
  Secret<32> peer_random_part;
  Key shared;
  if (crypto_scalarmult_ed25519_noclamp(unblind.data(), password_.data(), blinding_of(peer).data()) != 0 ||
      crypto_core_ed25519_sub(peer_random_part.data(), peer_element, unblind.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(shared.data(), scalar_.data(), peer_random_part.data()) != 0)
    return std::unexpected(exchange_failed(ErrorKind::InvalidData));

  const std::uint8_t* x = own_ == Side::A ? message_.data() + 1 : peer_element;
  const std::uint8_t* y = own_ == Side::A ? peer_element : message_.data() + 1;
  Key session;
  crypto_hash_sha256_state transcript;
  crypto_hash_sha256_init(&transcript);
  crypto_hash_sha256_update(&transcript, password_hash_.data(), password_hash_.size());
  crypto_hash_sha256_update(&transcript, id_a_hash_.data(), id_a_hash_.size());
  crypto_hash_sha256_update(&transcript, id_b_hash_.data(), id_b_hash_.size());
  crypto_hash_sha256_update(&transcript, x, 32);
  crypto_hash_sha256_update(&transcript, y, 32);
  crypto_hash_sha256_update(&transcript, shared.data(), shared.size());
  crypto_hash_sha256_final(&transcript, session.data());
  sodium_memzero(&transcript, sizeof transcript);
  return session;
}

}  // namespace spake2
