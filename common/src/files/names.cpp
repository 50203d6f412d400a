#include "files/names.h"

#include <array>
#include <cstdio>

#include "platform/filesys.h"
#include "text/textfmt.h"
#include "text/textutil.h"

namespace files {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Windows drops blanks and dots at the end of a name, and dots at its start make a hidden or
// parent name; trimming both until neither is left keeps the name the one that is created.
std::string_view trim_blanks_and_dots(std::string_view name) {
  for (;;) {
    std::size_t before = name.size();
    name = textutil::trim(name);
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.size() == before) return name;
  }
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

}  // namespace

char32_t map_name_char(char32_t c) {
  constexpr std::u32string_view FORBIDDEN = U"<>:\"/\\|?*";
  if (is_control(c) || FORBIDDEN.find(c) != std::u32string_view::npos) return U'_';
  return c;
}

bool is_device_name(std::string_view name) {
  // Windows matches the part before the first dot, with blanks at its end ignored.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equals_upper(base, device)) return true;
  }
  if (base.size() < 4) return false;
  std::string_view prefix = base.substr(0, 3);
  if (!equals_upper(prefix, "COM") && !equals_upper(prefix, "LPT")) return false;
  std::string_view number = base.substr(3);
  // Windows takes the superscript digits one to three (U+00B9, U+00B2, U+00B3) for 1 to 3 as well.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string sanitize_name(std::string_view name) {
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string mapped;
  mapped.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    auto c = textutil::decode_utf8(name, at);
    // A byte that is not UTF-8 cannot become a Windows name either.
    if (c.code == textutil::INVALID_CHAR || map_name_char(c.code) != c.code) {
      mapped.push_back('_');
    } else {
      mapped.append(name.substr(at, c.length));
    }
    at += c.length;
  }
  std::string_view safe = trim_blanks_and_dots(mapped);
  if (safe.empty()) return std::string(PLACEHOLDER_NAME);
  // A device name would open the device instead of a file in the folder.
  std::string out = is_device_name(safe) ? "_" : "";
  out.append(safe);
  return out;
}

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return textfmt::format("{} B", bytes);
  static constexpr std::array<const char*, 4> UNITS = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < UNITS.size()) {
    value /= 1024.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<std::string> unique_path(std::string_view folder, std::string_view name) {
  std::string candidate = filesys::join(folder, name);
  if (!filesys::name_taken(candidate)) return candidate;
  std::size_t dot = name.rfind('.');
  bool has_extension = dot != std::string_view::npos && dot != 0;
  std::string_view stem = has_extension ? name.substr(0, dot) : name;
  std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
  // Bounded: a folder the system reads differently than named (a NUL in it) has every name taken.
  for (std::uint64_t n = 1; n <= MAX_NAME_TRIES; ++n) {
    candidate = filesys::join(folder, textfmt::format("{} ({}){}", stem, n, extension));
    if (!filesys::name_taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace files
