#include "ui/font_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace font_file {
namespace {

// Every read is checked against the end: the bytes come from outside the program.
struct Reader {
  std::string_view bytes;

  std::optional<std::uint32_t> get(std::size_t at, std::size_t width) const {
    if (at > bytes.size() || width > bytes.size() - at) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
  }
  std::optional<std::uint32_t> u16(std::size_t at) const { return get(at, 2); }
  std::optional<std::uint32_t> u32(std::size_t at) const { return get(at, 4); }
};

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
  if (!version || !count || (*version != TRUETYPE && *version != OPENTYPE_CFF && *version != APPLE_TRUETYPE))
    return std::nullopt;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t record = 12 + i * 16;
    const auto name = file.u32(record);
    const auto offset = file.u32(record + 8);
    const auto length = file.u32(record + 12);
    if (!name || !offset || !length) return std::nullopt;
    if (*name != wanted) continue;
    if (*offset > bytes.size() || *length > bytes.size() - *offset) return std::nullopt;
    return bytes.substr(*offset, *length);
  }
  return std::nullopt;
}

// Format 4: segments of the basic plane.
bool format4_has(const Reader& map, char32_t character) {
  if (character > 0xFFFF) return false;
  const auto seg_count_x2 = map.u16(6);
  if (!seg_count_x2 || *seg_count_x2 == 0) return false;
  const std::size_t segments = *seg_count_x2 / 2;
  const std::size_t ends = 14, starts = ends + segments * 2 + 2, deltas = starts + segments * 2,
                    range_offsets = deltas + segments * 2;
  for (std::size_t i = 0; i < segments; ++i) {
    const auto end = map.u16(ends + i * 2);
    if (!end) return false;
    if (character > *end) continue;
    const auto start = map.u16(starts + i * 2);
    const auto delta = map.u16(deltas + i * 2);
    const auto range_offset = map.u16(range_offsets + i * 2);
    if (!start || !delta || !range_offset || character < *start) return false;
    if (*range_offset == 0) return ((character + *delta) & 0xFFFF) != 0;
    const std::size_t at = range_offsets + i * 2 + *range_offset + (character - *start) * 2;
    const auto glyph = map.u16(at);
    return glyph && *glyph != 0 && ((*glyph + *delta) & 0xFFFF) != 0;
  }
  return false;
}

// Format 12: groups over all planes.
bool format12_has(const Reader& map, char32_t character) {
  const auto groups = map.u32(12);
  if (!groups) return false;
  for (std::size_t i = 0; i < *groups; ++i) {
    const std::size_t group = 16 + i * 12;
    const auto first = map.u32(group);
    const auto last = map.u32(group + 4);
    const auto glyph = map.u32(group + 8);
    if (!first || !last || !glyph) return false;
    if (character >= *first && character <= *last) return *glyph + (character - *first) != 0;
  }
  return false;
}

}  // namespace

bool usable(std::string_view bytes) {
  for (std::uint32_t needed : {tag("cmap"), tag("head"), tag("hhea"), tag("hmtx")})
    if (!table(bytes, needed)) return false;
  return (table(bytes, tag("glyf")) && table(bytes, tag("loca"))) || table(bytes, tag("CFF "));
}

bool has_glyph(std::string_view bytes, char32_t character) {
  if (!usable(bytes)) return false;
  const Reader cmap{*table(bytes, tag("cmap"))};
  const auto count = cmap.u16(2);
  if (!count) return false;
  for (std::size_t i = 0; i < *count; ++i) {
    const auto platform = cmap.u16(4 + i * 8);
    const auto encoding = cmap.u16(4 + i * 8 + 2);
    const auto offset = cmap.u32(4 + i * 8 + 4);
    if (!platform || !encoding || !offset) return false;
    // Unicode maps only: the Unicode platform, or Windows' basic plane (1) and full (10) encodings.
    if (!(*platform == 0 || (*platform == 3 && (*encoding == 1 || *encoding == 10)))) continue;
    if (*offset >= cmap.bytes.size()) continue;
    const Reader map{cmap.bytes.substr(*offset)};
    const auto format = map.u16(0);
    if (format == 4u && format4_has(map, character)) return true;
    if (format == 12u && format12_has(map, character)) return true;
  }
  return false;
}

}  // namespace font_file
