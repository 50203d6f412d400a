#pragma once
// What the window needs to know of a TrueType/OpenType file before the toolkit reads it: that its
// tables are where it says, and which characters its character map covers.
#include <string_view>

namespace font_file {

// A single font (not a collection) whose table directory lies inside the bytes and which has the
// tables the toolkit's rasterizer reads.
bool usable(std::string_view bytes);

// Whether the font's Unicode character map gives the character a glyph. Any character, also above
// U+FFFF; false for bytes that are not a usable font.
bool has_glyph(std::string_view bytes, char32_t character);

}  // namespace font_file
