/*
 * Decodes UTF-8 one character at a time and builds the text helpers on that walk. trim,
 * printable_prefix, count_chars and log_safe each step through text by the decoded length. A
 * malformed byte comes back as INVALID of length 1, so every loop still advances, and each caller
 * keeps, drops or escapes that byte by its own rule. clean_text chains trim, printable_prefix and
 * a second trim. The remaining functions format plain values: clock times, hexadecimal, digit
 * groups and the machine-name fallback.
 */
#include "text/textutil.h"

#include <cstdio>

#include "text/textfmt.h"

namespace textutil {
namespace {

constexpr char32_t INVALID = INVALID_CHAR;

// INVALID matches none of these values, so trim keeps a malformed byte as text rather than
// trimming it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Line feed is the only control character kept; tab and carriage return fall in the C0 range and
// are dropped, as are DEL and U+0080 to U+009F.
bool is_printable(char32_t c) {
  if (c == INVALID) return false;
  if (c == U'\n') return true;
  return !(c <= 0x1F || (c >= 0x7F && c <= 0x9F));
}

}  // namespace

// The caller must pass at < text.size(), since the lead byte is read without a check. Example: C3
// A9 takes the 2-byte branch, code starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9, length 2.
Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t code;
  char32_t min;
  // Lead bytes C0 and C1 can only start overlong two-byte forms, and F5 to FF would lie above
  // U+10FFFF, so both fall to the invalid branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return {INVALID, 1};
  }
  // A sequence cut short by the end of text is invalid at its lead byte only; its continuation
  // bytes are then decoded on their own, each as INVALID of length 1.
  if (text.size() - at < length) return {INVALID, 1};
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return {INVALID, 1};
    code = (code << 6) | (next & 0x3F);
  }
  // min rejects overlong forms such as E0 80 80, which assembles to 0, below 0x800; D800 to DFFF
  // are surrogates, not scalar values.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {INVALID, 1};
  return {code, length};
}

// No range check is made here, so code must already be a scalar value. Example: 0xE9 gives 0xC0 |
// 3 = C3, then 0x80 | 0x29 = A9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto d = decode_utf8(text, at);
    if (d.code == INVALID) return false;
    at += d.length;
  }
  return true;
}

// begin starts at size() to mean no non-white character has been found yet. end moves to the byte
// after each non-white character. An empty or all-white text leaves begin >= end and returns an
// empty view.
std::string_view trim(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto d = decode_utf8(text, at);
    if (!is_white_space(d.code)) {
      if (begin == text.size()) begin = at;
      end = at + d.length;
    }
    at += d.length;
  }
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

std::string printable_prefix(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t kept = 0;
  // kept counts characters appended, not bytes or characters read, so dropped controls do not use
  // up the limit n.
  for (std::size_t at = 0; at < text.size() && kept < n;) {
    auto d = decode_utf8(text, at);
    if (is_printable(d.code)) {
      out.append(text.substr(at, d.length));
      ++kept;
    }
    at += d.length;
  }
  return out;
}

std::optional<std::string> clean_text(std::string_view text) {
  // Trimming first makes the limit count from the first non-white character. The second trim
  // catches text such as "\x01 \x01", which trim leaves whole but printable_prefix reduces to a
  // lone space. The kept text is returned untrimmed, so it can end in white space where the cut
  // fell.
  auto kept = printable_prefix(trim(text), MAX_CLEAN_CHARS);
  if (trim(kept).empty()) return std::nullopt;
  return kept;
}

std::string pick_machine_name(const std::optional<std::string>& computername,
                              const std::optional<std::string>& hostname,
                              const std::optional<std::string>& hostname_file) {
  // HOSTNAME only stands in for an absent COMPUTERNAME; a blank COMPUTERNAME goes to the file.
  const auto& found = computername ? computername : hostname;
  // The environment value is returned as it is, untrimmed; only the file's content is trimmed
  // before it is used.
  if (found && !trim(*found).empty()) return *found;
  if (hostname_file) {
    auto name = trim(*hostname_file);
    if (!name.empty()) return std::string(name);
  }
  return "Viewer";
}

std::string group_in_threes(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 3) {
    // Pieces are 3 bytes, not 3 characters, so a multi-byte character split across two pieces
    // makes both invalid and empty, while the separating space still appears.
    if (at > 0) out.push_back(' ');
    auto piece = text.substr(at, 3);
    if (is_valid_utf8(piece)) out.append(piece);
  }
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  // Each decode advances at least one byte, so the loop ends; a malformed byte counts as one
  // character.
  for (std::size_t at = 0; at < text.size(); ++count) at += decode_utf8(text, at).length;
  return count;
}

std::optional<char32_t> single_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto d = decode_utf8(text, 0);
  // A length short of text.size() means more bytes follow the first character, as in "ab".
  if (d.code == INVALID || d.length != text.size()) return std::nullopt;
  return d.code;
}

std::string time_of_day(std::int64_t utc_seconds, std::int64_t bias_minutes) {
  constexpr std::int64_t DAY = 86'400;
  // % truncates toward zero, so a time before local midnight comes out negative and is moved into
  // the day on the next line. Example: utc_seconds 0 with bias 60 gives -3600, then 82800, printed
  // "23:00"; with bias -60 it gives "01:00".
  std::int64_t local = (utc_seconds - bias_minutes * 60) % DAY;
  if (local < 0) local += DAY;
  // Eight bytes hold "HH:MM" and its terminator; hours stay within 0 to 23 because local lies
  // within one day.
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(local / 3600),
                static_cast<int>(local / 60 % 60));
  return text;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High nibble first: byte 0xA5 becomes "a5".
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0F]);
  }
  return out;
}

namespace {

// Besides the C0 controls and DEL: the C1 controls (U+0085 among them), the line and paragraph
// separators that editors break lines at, and the bidirectional controls that turn text around.
bool breaks_or_turns_a_line(char32_t c) {
  // U+2028 to U+202E covers the two separators and the embedding and override controls. U+2066 to
  // U+2069 are the isolates. U+061C, U+200E and U+200F are directional marks.
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string log_safe(std::string_view text) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  std::size_t kept = 0;
  // kept counts characters written, escaped or not. The check runs before decoding, so a text of
  // exactly LOG_TEXT_MAX characters ends the loop without the cut marker.
  for (std::size_t at = 0; at < text.size(); ++kept) {
    if (kept == LOG_TEXT_MAX) {
      out.append(textfmt::format("\u2026 (cut from {} bytes)", text.size()));
      break;
    }
    auto d = decode_utf8(text, at);
    if (d.code == U'\n') {
      out.append("\\n");
    } else if (d.code == U'\r') {
      out.append("\\r");
    } else if (d.code == U'\t') {
      out.append("\\t");
    } else if (d.code == INVALID || d.code < 0x20 || d.code == 0x7F || breaks_or_turns_a_line(d.code)) {
      // Every byte of the character, so a character of several bytes still counts as one.
      for (char c : text.substr(at, d.length)) {
        const auto byte = static_cast<unsigned char>(c);
        out.append("\\x");
        out.push_back(DIGITS[byte >> 4]);
        out.push_back(DIGITS[byte & 0x0F]);
      }
    } else {
      out.append(text.substr(at, d.length));
    }
    at += d.length;
  }
  return out;
}

}  // namespace textutil
