/*
 * Reads TrueType/OpenType bytes that come from outside the program, using bounds-checked
 * big-endian reads. table walks the directory to find one table's bytes, and usable requires the
 * tables the rasterizer reads plus the 'head' magic. CharacterMap keeps each distinct Unicode cmap
 * subtable of format 4 or 12 and answers lookups by binary search. face_of_collection finds a
 * collection face by its directory bytes, and single_font rebuilds that face as a standalone font.
 */
#include "ui/font_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace font_file {
namespace {

// Every read is checked against the end: the bytes come from outside the program.
struct Reader {
  std::string_view bytes;

  std::optional<std::uint32_t> get(std::size_t at, std::size_t width) const {
    // The length is compared against size minus at, after at has been checked, so the sum can
    // never overflow; an at past the end gives none.
    if (at > bytes.size() || width > bytes.size() - at) return std::nullopt;
    std::uint32_t value = 0;
    // Big-endian: the bytes 0x01 0x02 read as 0x0102.
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
  }
  std::optional<std::uint32_t> u16(std::size_t at) const { return get(at, 2); }
  std::optional<std::uint32_t> u32(std::size_t at) const { return get(at, 4); }
};

// Packs four characters in file order, so a tag compares with the u32 the directory stores.
constexpr std::uint32_t tag(const char (&name)[5]) {
  return static_cast<std::uint32_t>(name[0]) << 24 | static_cast<std::uint32_t>(name[1]) << 16 |
         static_cast<std::uint32_t>(name[2]) << 8 | static_cast<std::uint32_t>(name[3]);
}

constexpr std::uint32_t TRUETYPE = 0x00010000;
constexpr std::uint32_t OPENTYPE_CFF = tag("OTTO");
constexpr std::uint32_t APPLE_TRUETYPE = tag("true");

// The table's bytes, when the directory names it and it lies inside the file.
std::optional<std::string_view> table(std::string_view bytes, std::uint32_t wanted) {
  const Reader file{bytes};
  const auto version = file.u32(0);
  const auto count = file.u16(4);
  // Directory layout: a 4-byte version, a 2-byte table count at offset 4, then 16-byte records
  // from offset 12.
  if (!version || !count || (*version != TRUETYPE && *version != OPENTYPE_CFF && *version != APPLE_TRUETYPE))
    return std::nullopt;
  for (std::size_t i = 0; i < *count; ++i) {
    // Each record holds the tag at +0, the checksum at +4, the offset at +8 and the length at +12;
    // record 2, for example, starts at 44.
    const std::size_t record = 12 + i * 16;
    const auto name = file.u32(record);
    const auto offset = file.u32(record + 8);
    const auto length = file.u32(record + 12);
    // A record that runs past the file ends the search instead of being skipped.
    if (!name || !offset || !length) return std::nullopt;
    if (*name != wanted) continue;
    if (*offset > bytes.size() || *length > bytes.size() - *offset) return std::nullopt;
    return bytes.substr(*offset, *length);
  }
  return std::nullopt;
}

constexpr std::uint32_t HEAD_MAGIC = 0x5F0F3CF5;
constexpr std::size_t HEAD_MAGIC_AT = 12;

// Format 4: segments of the basic plane, their ends in ascending order (a binary search; out of
// order they give a wrong answer, never a long one).
bool format4_has(const Reader& map, char32_t character) {
  // Format 4 covers only the basic plane.
  if (character > 0xFFFF) return false;
  const auto seg_count_x2 = map.u16(6);
  if (!seg_count_x2 || *seg_count_x2 == 0) return false;
  // The subtable stores twice the segment count. Example with 3 segments: ends at 14, a 2-byte
  // pad, starts at 22, deltas at 28, range offsets at 34.
  const std::size_t segments = *seg_count_x2 / 2;
  const std::size_t ends = 14, starts = ends + segments * 2 + 2, deltas = starts + segments * 2,
                    range_offsets = deltas + segments * 2;
  // The first segment whose end is at or past the character.
  std::size_t low = 0, high = segments;
  // Lower-bound search; low ends at the first end that is not below the character.
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const auto end = map.u16(ends + middle * 2);
    if (!end) return false;
    if (*end < character)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == segments) return false;
  const std::size_t i = low;
  const auto start = map.u16(starts + i * 2);
  const auto delta = map.u16(deltas + i * 2);
  const auto range_offset = map.u16(range_offsets + i * 2);
  // A character below its segment's start falls in a gap between segments.
  if (!start || !delta || !range_offset || character < *start) return false;
  // With no range offset the glyph is the character plus delta, modulo 65536, and glyph 0 means
  // missing. Example: 0x41 with delta 0xFFE3 gives 0x24, which counts as present.
  if (*range_offset == 0) return ((character + *delta) & 0xFFFF) != 0;
  // The range offset counts from its own slot, and the character's distance from start indexes
  // 2-byte entries after it.
  const std::size_t at = range_offsets + i * 2 + *range_offset + (character - *start) * 2;
  const auto glyph = map.u16(at);
  return glyph && *glyph != 0 && ((*glyph + *delta) & 0xFFFF) != 0;
}

// Format 12: groups over all planes, in ascending order of their first character (a binary search,
// over no more groups than the bytes hold).
bool format12_has(const Reader& map, char32_t character) {
  // A 16-byte header, then 12-byte groups: first character, last character, first glyph.
  constexpr std::size_t GROUPS = 16, GROUP = 12;
  const auto count = map.u32(12);
  if (!count || map.bytes.size() < GROUPS) return false;
  // Clamps the count to the groups the bytes can hold: a 100-byte subtable holds (100-16)/12 = 7,
  // whatever the count says.
  const std::size_t groups = std::min<std::size_t>(*count, (map.bytes.size() - GROUPS) / GROUP);
  // The last group that starts at or before the character.
  std::size_t low = 0, high = groups;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const auto first = map.u32(GROUPS + middle * GROUP);
    if (!first) return false;
    // Upper-bound search; low ends just past the last group that starts at or before the
    // character.
    if (*first <= character)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == 0) return false;
  const std::size_t group = GROUPS + (low - 1) * GROUP;
  const auto first = map.u32(group);
  const auto last = map.u32(group + 4);
  const auto glyph = map.u32(group + 8);
  if (!first || !last || !glyph || character > *last) return false;
  // The glyph is the group's first glyph plus the character's distance from its first character;
  // zero means missing.
  return *glyph + (character - *first) != 0;
}

// A single font made of the table directory at `at` in the collection and the tables it names.
std::optional<std::string> single_font(std::string_view collection, std::size_t at) {
  const Reader file{collection};
  const auto version = file.u32(at);
  const auto count = file.u16(at + 4);
  if (!version || !count) return std::nullopt;
  // The 12-byte header is copied unchanged from the face's directory.
  std::string font(collection.substr(at, 12));
  std::string tables;
  // Tables are placed right after the new directory: 10 tables start at 12 + 160 = 172.
  const std::size_t first_table = 12 + std::size_t{*count} * 16;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t record = at + 12 + i * 16;
    const auto offset = file.u32(record + 8);
    const auto length = file.u32(record + 12);
    if (!offset || !length || *offset > collection.size() || *length > collection.size() - *offset)
      return std::nullopt;
    font.append(collection.substr(record, 8));  // tag and checksum
    // The table's new offset. A second table follows the first at 172 plus the first table's
    // padded length.
    const std::size_t moved = first_table + tables.size();
    // The new offset must still fit the directory's 32-bit field.
    if (moved > 0xFFFFFFFFu - *length) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8) font += static_cast<char>(moved >> shift & 0xFF);
    font.append(collection.substr(record + 12, 4));
    tables.append(collection.substr(*offset, *length));
    // Each table is padded to a multiple of 4 bytes, so a 5-byte table takes 8.
    tables.resize((tables.size() + 3) / 4 * 4, '\0');
  }
  return font + tables;
}

}  // namespace

bool usable(std::string_view bytes) {
  for (std::uint32_t needed : {tag("cmap"), tag("head"), tag("hhea"), tag("hmtx")})
    if (!table(bytes, needed)) return false;
  // A directory whose offsets count from elsewhere (a collection's face) finds no 'head' here.
  if (Reader{*table(bytes, tag("head"))}.u32(HEAD_MAGIC_AT) != HEAD_MAGIC) return false;
  // Either TrueType outlines ('glyf' with 'loca') or CFF outlines will do.
  return (table(bytes, tag("glyf")) && table(bytes, tag("loca"))) || table(bytes, tag("CFF "));
}

CharacterMap::CharacterMap(std::string_view font) {
  if (!usable(font)) return;
  const Reader cmap{*table(font, tag("cmap"))};
  const auto count = cmap.u16(2);
  if (!count) return;
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < *count; ++i) {
    const auto platform = cmap.u16(4 + i * 8);
    const auto encoding = cmap.u16(4 + i * 8 + 2);
    const auto offset = cmap.u32(4 + i * 8 + 4);
    // A record that runs past the cmap stops the scan, keeping what was found so far.
    if (!platform || !encoding || !offset) break;
    // Unicode maps only: the Unicode platform, or Windows' basic plane (1) and full (10) encodings.
    if (!(*platform == 0 || (*platform == 3 && (*encoding == 1 || *encoding == 10)))) continue;
    if (*offset < cmap.bytes.size()) offsets.push_back(*offset);
  }
  // Sorting and removing duplicates reads each subtable once, however many records name it.
  std::ranges::sort(offsets);
  const auto repeated = std::ranges::unique(offsets);
  offsets.erase(repeated.begin(), repeated.end());
  for (std::uint32_t offset : offsets) {
    const std::string_view subtable = cmap.bytes.substr(offset);
    const auto format = Reader{subtable}.u16(0);
    // Other formats are dropped, so has never reports the glyphs they map.
    if (format == 4u || format == 12u) subtables_.push_back(subtable);
  }
}

bool CharacterMap::has(char32_t character) const {
  for (std::string_view subtable : subtables_) {
    const Reader map{subtable};
    // Any entry that is not format 4 is format 12, since the constructor keeps only those two.
    if (map.u16(0) == 4u ? format4_has(map, character) : format12_has(map, character)) return true;
  }
  return false;
}

// Builds and validates the map on every call.
bool has_glyph(std::string_view bytes, char32_t character) { return CharacterMap(bytes).has(character); }

std::optional<std::string> face_of_collection(std::string_view collection, std::string_view face) {
  const Reader file{collection};
  const auto faces = file.u32(8);
  // The table count, and so the directory's length, comes from the given face.
  const auto tables = Reader{face}.u16(4);
  if (file.u32(0) != tag("ttcf") || !faces || !tables) return std::nullopt;
  // The whole directory is compared, records included, so the version and count alone cannot make
  // a match.
  const std::size_t directory = 12 + std::size_t{*tables} * 16;
  if (face.size() < directory) return std::nullopt;
  for (std::size_t i = 0; i < *faces; ++i) {
    const auto at = file.u32(12 + i * 4);
    if (!at) return std::nullopt;
    // The offset is clamped, so an offset past the end yields a short substring that cannot equal
    // the directory of at least 12 bytes.
    if (collection.substr(std::min<std::size_t>(*at, collection.size()), directory) ==
        face.substr(0, directory))
      return single_font(collection, *at);
  }
  return std::nullopt;
}

}  // namespace font_file
