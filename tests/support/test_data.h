#pragma once
// Small inputs that several tests build the same way.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "secure/spake2.h"

namespace test_data {

using Bytes = std::vector<std::uint8_t>;

// Little-endian integers and their concatenation, for hand-made frames and bodies.
inline Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
inline Bytes le64(std::uint64_t v) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The bytes of a text, as streams and hashes take them.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A session key of one repeated byte, in place of the result of a key exchange.
inline spake2::Key key_of(std::uint8_t fill) {
  spake2::Key key;
  std::fill(key.data(), key.data() + key.size(), fill);
  return key;
}

}  // namespace test_data
