#pragma once
// PNG files of decoded pictures, written and read with stb_image.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace png {

// Packed 8-bit RGB rows.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

Result<void> save(const std::string& path, const Image& image);
// Any PNG, converted to RGB.
Result<Image> load(const std::string& path);

}  // namespace png
