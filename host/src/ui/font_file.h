#pragma once
// What the window needs to know of a TrueType/OpenType file before the toolkit reads it: that its
// tables are where it says, and which characters its character map covers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace font_file {

// A single font (not a collection) whose table directory lies inside the bytes, whose tables are
// where the directory says (its 'head' table starts as a 'head' table does) and which has the
// tables the toolkit's rasterizer reads.
bool usable(std::string_view bytes);

// The Unicode subtables of a font's character map, each read once however many records name it,
// and looked up by binary search: a file may name one huge subtable 65,535 times.
class CharacterMap {
 public:
  // Empty for bytes that are not a usable font.
  explicit CharacterMap(std::string_view font);
  // Whether the map gives the character a glyph. Any character, also above U+FFFF.
  bool has(char32_t character) const;
  // The subtables that are read (format 4 and 12, each once).
  std::size_t subtables() const { return subtables_.size(); }

 private:
  std::vector<std::string_view> subtables_;
};

// Whether the font's Unicode character map gives the character a glyph; false for bytes that are
// not a usable font.
bool has_glyph(std::string_view bytes, char32_t character);

// A face of a collection (a 'ttcf' file) as a single font of its own: the face whose table
// directory is the one at the start of `face` (what the system gives for a face of a collection,
// its offsets counting from the collection's start), with a new directory and the tables it names.
// None when no face of the collection has that directory or a table lies outside the collection.
std::optional<std::string> face_of_collection(std::string_view collection, std::string_view face);

}  // namespace font_file
