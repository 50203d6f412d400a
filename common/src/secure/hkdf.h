#pragma once
// HKDF-SHA256 (RFC 5869) over libsodium's HMAC-SHA256.
#include <array>
#include <cstdint>
#include <span>

namespace hkdf {

inline constexpr std::size_t HASH_LEN = 32;
// RFC 5869 allows at most 255 blocks of output.
inline constexpr std::size_t MAX_OUTPUT = 255 * HASH_LEN;

// The pseudorandom key; an empty salt stands for HASH_LEN zero bytes, as the RFC says.
std::array<std::uint8_t, HASH_LEN> extract(std::span<const std::uint8_t> salt,
                                           std::span<const std::uint8_t> ikm);

// Fills out from prk and info; false (and out wiped) when out is longer than MAX_OUTPUT.
[[nodiscard]] bool expand(std::span<const std::uint8_t, HASH_LEN> prk, std::span<const std::uint8_t> info,
                          std::span<std::uint8_t> out);

// extract, then expand; the intermediate key is wiped.
[[nodiscard]] bool derive(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                          std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

}  // namespace hkdf
