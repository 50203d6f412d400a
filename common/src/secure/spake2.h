#pragma once
// SPAKE2 over edwards25519: each side blinds a random element with a scalar derived from the shared
// secret, and both arrive at the same session secret only if they used the same secret and identities.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace spake2 {

// sodium_memzero, which the compiler cannot drop as a dead store.
void wipe_bytes(void* bytes, std::size_t size);

// Fixed-size bytes that are overwritten with zeros when their owner dies.
template <std::size_t N>
class Secret {
 public:
  Secret() = default;
  Secret(const Secret& other) : bytes_(other.bytes_) {}
  Secret& operator=(const Secret& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  ~Secret() { wipe(); }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  void wipe() { wipe_bytes(bytes_.data(), N); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

using Key = Secret<32>;

enum class Side : std::uint8_t { A = 0x41, B = 0x42 };

inline constexpr std::size_t MESSAGE_LEN = 33;
using Message = std::array<std::uint8_t, MESSAGE_LEN>;

class Exchange {
 public:
  // Picks the secret scalar from the operating system's secure random source.
  static Result<Exchange> start(Side own, std::span<const std::uint8_t> password, std::string_view id_a,
                                std::string_view id_b);
  // The same with the 64 random bytes given (known-answer tests).
  static Result<Exchange> start_with(Side own, std::span<const std::uint8_t, 64> random,
                                     std::span<const std::uint8_t> password, std::string_view id_a,
                                     std::string_view id_b);

  // The side byte followed by the own element.
  const Message& message() const { return message_; }

  // Checks the peer's message (length, the peer's side byte, a valid curve point) and derives the
  // 32-byte session secret; InvalidData "key exchange failed" otherwise.
  Result<Key> finish(std::span<const std::uint8_t> peer_message) const;

 private:
  Exchange() = default;
  Side own_ = Side::A;
  Secret<32> scalar_;         // x or y
  Secret<32> password_;       // pw mod l
  Secret<32> password_hash_;  // SHA-256 of the secret, the head of the transcript
  std::array<std::uint8_t, 32> id_a_hash_{};
  std::array<std::uint8_t, 32> id_b_hash_{};
  Message message_{};
};

}  // namespace spake2
