#pragma once
// A made-up desktop for tests and benchmarks: flat areas, a title bar, lines of small dark glyphs
// on white, and a photo-like region of smooth colour with grain. Picture n differs from picture
// n - 1 as typing does: one more glyph, and a blinking caret.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace synthetic_screen {

inline void draw(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                 std::uint32_t n) {
  rgba.resize(std::size_t{width} * height * 4);
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  };
  const std::uint32_t bar = height / 20, photo_x = width * 3 / 5, photo_y = height / 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (y < bar) {
        put(x, y, 30, 60, 140);  // title bar
      } else if (x >= photo_x && y >= photo_y && y < photo_y + height / 2) {
        std::uint32_t grain = (x * 2654435761u ^ y * 40503u) >> 27;  // 0..31
        put(x, y, static_cast<std::uint8_t>((x - photo_x) * 200 / (width - photo_x) + grain),
            static_cast<std::uint8_t>((y - photo_y) * 180 / (height / 2) + grain),
            static_cast<std::uint8_t>(120 + grain * 3));
      } else {
        put(x, y, 250, 250, 250);  // page
      }
    }
  }
  // Text: glyphs of 6×9 cells in lines 14 pixels apart; glyph k's dots are a hash of k.
  const std::uint32_t columns = photo_x / 8, lines = (height - bar) / 14;
  const std::uint32_t typed = columns * (lines / 2) + n;  // half the page, plus one glyph per picture
  for (std::uint32_t k = 0; k < typed && k / columns < lines; ++k) {
    const std::uint32_t gx = 4 + (k % columns) * 8, gy = bar + 4 + (k / columns) * 14;
    const std::uint32_t bits = (k * 2246822519u + 0x9e3779b9u) ^ (k >> 3);
    for (std::uint32_t dy = 0; dy < 9; ++dy)
      for (std::uint32_t dx = 0; dx < 6; ++dx)
        if (gx + dx < width && gy + dy < height && ((bits >> ((dy * 6 + dx) % 31)) & 1) != 0)
          put(gx + dx, gy + dy, 20, 20, 20);
  }
  // The caret after the last glyph, shown every other picture.
  if (n % 2 == 0) {
    const std::uint32_t gx = 4 + (typed % columns) * 8, gy = bar + 4 + (typed / columns) * 14;
    for (std::uint32_t dy = 0; dy < 11 && gy + dy < height; ++dy)
      if (gx < width) put(gx, gy + dy, 0, 0, 0);
  }
}

}  // namespace synthetic_screen
