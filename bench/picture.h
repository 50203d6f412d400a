#pragma once
// The message the send-path benchmarks move: one 100 KB encoded picture.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/message.h"

namespace bench_picture {

inline constexpr std::size_t PICTURE_BYTES = 100 * 1024;

inline Message video() {
  std::vector<std::uint8_t> data(PICTURE_BYTES);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return Message{Message::Video{1920, 1080, false, std::move(data)}};
}

}  // namespace bench_picture
