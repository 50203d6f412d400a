// A font file as the system hands it over: whatever its bytes, the checks, the character map and a
// collection's face read only inside them and end within a bounded number of steps; a face taken
// out of a collection is a font that the same checks read alike.
#include "ui/font_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr char32_t ASKED[] = {U' ',      U'A',          U'\u2014',     U'\u21BB',
                              U'\uFFFF', U'\U0001F3A4', U'\U0001F512', 0x10FFFF};

void read(std::string_view font) {
  (void)font_file::usable(font);
  const font_file::CharacterMap map(font);
  for (char32_t c : ASKED)
    if (map.has(c) != font_file::has_glyph(font, c)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  read(bytes);
  // The first byte says where the face's directory starts, as the system would give it.
  if (size > 1) {
    const std::string_view collection = bytes.substr(1);
    const std::size_t at = static_cast<std::uint8_t>(bytes[0]) * 4u;
    if (at < collection.size())
      if (const auto face = font_file::face_of_collection(collection, collection.substr(at))) read(*face);
  }
  return 0;
}
