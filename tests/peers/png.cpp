/*
 * Saves and loads packed 8-bit RGB pictures as PNG files through stb_image and stb_image_write.
 * Both functions report failures as Result errors.
 */
#include "png.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <climits>
#include <memory>

#include "text/textfmt.h"

namespace png {

Result<void> save(const std::string& path, const Image& image) {
  // The width is capped at INT_MAX/3 so the row stride width*3 still fits the int that stb
  // expects. The check also requires exactly width*height*3 bytes of pixel data.
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 3 || image.height > INT_MAX ||
      image.rgb.size() != std::size_t{image.width} * image.height * 3)
    return io_error(ErrorKind::InvalidData, "the picture's size does not match its pixels");
  int stride = static_cast<int>(image.width) * 3;
  // stbi_write_png returns 0 on failure.
  if (stbi_write_png(path.c_str(), static_cast<int>(image.width), static_cast<int>(image.height), 3,
                     image.rgb.data(), stride) == 0)
    return io_error(ErrorKind::Other, textfmt::format("couldn't write {}", path));
  return {};
}

Result<Image> load(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load(path.c_str(), &width, &height, &channels, 3), &stbi_image_free);
  if (!pixels) {
    const char* why = stbi_failure_reason();
    return io_error(ErrorKind::InvalidData,
                    textfmt::format("couldn't read {}: {}", path, why ? why : "unknown"));
  }
  Image image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  // Copies exactly width*height*3 bytes, matching the 3 components requested. The stb buffer is
  // freed when `pixels` goes out of scope.
  image.rgb.assign(pixels.get(), pixels.get() + std::size_t{image.width} * image.height * 3);
  return image;
}

}  // namespace png
