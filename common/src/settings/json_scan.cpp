/*
 * Lexical scanners shared by the JSON readers. They check UTF-8 sequences, walk and optionally
 * decode string bodies, find the extent of numbers and convert them, match literal words, and turn
 * a byte offset into a line and column. string() uses utf8_length and hex4, to_number falls back
 * on magnitude when a double is out of range, and locate counts columns with utf8_length. Each
 * scanner reports what went wrong and where it stopped, leaving the wording to the caller.
 */
#include "settings/json_scan.h"

#include <algorithm>
#include <charconv>

#include "text/textutil.h"

namespace json::scan {

std::size_t utf8_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) -> unsigned {
    // Reading past the end yields 0, which fails every continuation range below, so a sequence cut
    // off by the end of the text has length 0.
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  unsigned b0 = byte(0);
  if (b0 < 0x80) return 1;
  auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  // Lead bytes C0 and C1 are left out: they could only start overlong two-byte forms.
  if (in(b0, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (in(b0, 0xE0, 0xEF)) {
    // E0 needs A0..BF next, to rule out overlongs; ED needs 80..9F, to rule out the surrogates
    // U+D800..U+DFFF.
    unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(b0, 0xF0, 0xF4)) {
    // F0 needs 90..BF next, to rule out overlongs; F4 needs 80..8F, to keep the code point at or
    // below U+10FFFF.
    unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return in(byte(1), lo, hi) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

namespace {

StringScan fault(StringFault kind, std::size_t at, std::size_t stop, bool at_end = false) {
  StringScan scan;
  scan.fault = kind;
  scan.at = at;
  scan.stop = stop;
  scan.at_end = at_end;
  return scan;
}

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four digits of a \u escape at text[at]; escape is its backslash. Advances at past them.
bool hex4(std::string_view text, std::size_t& at, std::size_t escape, std::uint32_t& code, StringScan& bad) {
  // Fewer than four bytes left counts as the end of the text, whatever they are.
  if (text.size() - at < 4) {
    bad = fault(StringFault::Hex, escape, text.size(), true);
    return false;
  }
  code = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int digit = hex_digit(text[at + i]);
    if (digit < 0) {
      bad = fault(StringFault::Hex, escape, at + i + 1);
      return false;
    }
    // Digits accumulate most significant first: "00e9" gives 0xE9.
    code = code * 16 + static_cast<std::uint32_t>(digit);
  }
  at += 4;
  return true;
}

// Saturating, so a thousand-digit exponent stays harmless.
std::int64_t exponent_of(std::string_view digits) {
  // The cap keeps value * 10 + 9 inside int64. Any exponent that large already puts a double far
  // out of range, so only its sign matters.
  constexpr std::int64_t LIMIT = 1'000'000'000;
  std::int64_t value = 0;
  for (char c : digits) value = std::min(LIMIT, value * 10 + (c - '0'));
  return value;
}

// The power of ten of a number's first significant digit; the number is not zero.
std::int64_t magnitude(std::string_view token) {
  if (token.front() == '-') token.remove_prefix(1);
  std::size_t e = token.find_first_of("eE");
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view tail = token.substr(e + 1);
    bool negative = !tail.empty() && tail.front() == '-';
    if (!tail.empty() && (tail.front() == '-' || tail.front() == '+')) tail.remove_prefix(1);
    exponent = negative ? -exponent_of(tail) : exponent_of(tail);
    token = token.substr(0, e);
  }
  std::size_t point = token.find('.');
  std::string_view whole = token.substr(0, point);
  if (whole != "0") return static_cast<std::int64_t>(whole.size()) - 1 + exponent;
  std::string_view fraction = point == std::string_view::npos ? "" : token.substr(point + 1);
  std::size_t zeros = std::min(fraction.find_first_not_of('0'), fraction.size());
  return -static_cast<std::int64_t>(zeros) - 1 + exponent;
}

}  // namespace

StringScan string(std::string_view text, std::size_t at, std::string* out) {
  const std::size_t size = text.size();
  std::size_t not_utf8 = std::string_view::npos;
  // Ordinary bytes are copied to out in runs, not byte by byte. run marks the start of the pending
  // run.
  std::size_t run = at;  // the first byte not yet copied to out
  std::size_t i = at;
  while (true) {
    while (i < size) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      // UTF-8 is checked only when decoding. The first bad offset is kept and reported only at the
      // closing quote, so any other fault found first wins.
      if (c >= 0x80 && out) {
        std::size_t length = utf8_length(text, i);
        if (length == 0) {
          if (not_utf8 == std::string_view::npos) not_utf8 = i;
          length = 1;
        }
        i += length;
        continue;
      }
      ++i;
    }
    if (i >= size) return fault(StringFault::End, size, size, true);
    // The pending run is flushed before the quote, escape or control byte is handled.
    if (out) out->append(text.substr(run, i - run));
    char c = text[i];
    if (c == '"') {
      if (not_utf8 != std::string_view::npos) return fault(StringFault::Utf8, not_utf8, i + 1);
      StringScan good;
      good.stop = i + 1;
      return good;
    }
    // A reader that only skips stops at a raw control character itself, one that decodes just past it.
    if (c != '\\') return fault(StringFault::Control, i, out ? i + 1 : i);
    std::size_t escape = i;
    if (i + 1 >= size) return fault(StringFault::EndInEscape, escape, size, true);
    char kind = text[i + 1];
    i += 2;
    char simple = 0;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        simple = kind;
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        return fault(StringFault::Escape, escape, i);
    }
    if (simple != 0) {
      if (out) out->push_back(simple);
      run = i;
      continue;
    }
    std::uint32_t code = 0;
    StringScan bad;
    if (!hex4(text, i, escape, code, bad)) return bad;
    // Surrogate rules apply only when decoding. Skipping checks just the four hex digits.
    if (out) {
      if (code >= 0xDC00 && code <= 0xDFFF) return fault(StringFault::LoneSurrogate, escape, i);
      if (code >= 0xD800 && code <= 0xDBFF) {
        if (i >= size) return fault(StringFault::UnpairedHigh, escape, size, true);
        if (text[i] != '\\') return fault(StringFault::UnpairedHigh, escape, i + 1);
        if (i + 1 >= size) return fault(StringFault::UnpairedHigh, escape, size, true);
        if (text[i + 1] != 'u') return fault(StringFault::UnpairedHigh, escape, i + 2);
        std::size_t second = i;
        i += 2;
        std::uint32_t low = 0;
        if (!hex4(text, i, second, low, bad)) return bad;
        // A second escape that is not a low surrogate is blamed on the first escape, with the stop
        // placed after the second one.
        if (low < 0xDC00 || low > 0xDFFF) return fault(StringFault::LoneSurrogate, escape, i);
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      textutil::append_utf8(*out, code);
    }
    run = i;
  }
}

NumberScan number(std::string_view text, std::size_t at) {
  const std::size_t size = text.size();
  NumberScan scan;
  auto bad = [&](NumberFault kind, std::size_t stop) {
    scan.fault = kind;
    scan.stop = stop;
    return scan;
  };
  // A digit must stand at i.
  auto need_digit = [&](std::size_t i) {
    // Example: "1." at the end of the text gives End with stop = size, and "1.x" gives Invalid
    // just past the x.
    return i >= size ? bad(NumberFault::End, size) : bad(NumberFault::Invalid, i + 1);
  };
  auto skip_digits = [&](std::size_t i) {
    while (i < size && is_digit(text[i])) ++i;
    return i;
  };
  std::size_t i = at;
  if (text[i] == '-') ++i;
  if (i >= size || !is_digit(text[i])) return need_digit(i);
  if (text[i] == '0') {
    ++i;
    // "01" is refused at the second digit rather than read as 0 followed by a stray 1.
    if (i < size && is_digit(text[i])) return bad(NumberFault::LeadingZero, i + 1);
  } else {
    i = skip_digits(i);
  }
  if (i < size && text[i] == '.') {
    scan.integer = false;
    ++i;
    if (i >= size || !is_digit(text[i])) return need_digit(i);
    i = skip_digits(i);
  }
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    scan.integer = false;
    ++i;
    if (i < size && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= size || !is_digit(text[i])) return need_digit(i);
    i = skip_digits(i);
  }
  scan.stop = i;
  return scan;
}

// Non-negative integers are tried as uint64 and negative ones as int64. If that fails, for example
// 18446744073709551616 overflowing uint64, the token falls through and is read as a double.
Range to_number(std::string_view token, bool integer, Number& out) {
  const char* first = token.data();
  const char* last = first + token.size();
  Number number;
  if (integer) {
    if (token.front() == '-') {
      auto [end, error] = std::from_chars(first, last, number.i);
      if (error == std::errc() && end == last) {
        // "-0" is plain zero.
        if (number.i < 0) number.kind = Number::Kind::Signed;
        out = number;
        return Range::Ok;
      }
    } else {
      auto [end, error] = std::from_chars(first, last, number.u);
      if (error == std::errc() && end == last) {
        out = number;
        return Range::Ok;
      }
    }
  }
  // Fractions, exponents and integers beyond 64 bits.
  auto [end, error] = std::from_chars(first, last, number.d);
  // Out of range is told apart by magnitude: "1e-400" has magnitude -400 and gives Tiny, while
  // "1e400" gives Huge.
  if (error == std::errc::result_out_of_range) return magnitude(token) < 0 ? Range::Tiny : Range::Huge;
  // The scanner let through only what from_chars reads whole.
  if (error != std::errc() || end != last) return Range::Huge;
  number.kind = Number::Kind::Double;
  out = number;
  return Range::Ok;
}

std::size_t literal(std::string_view text, std::size_t at, std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Example with word "null": "nul" at the end of the text returns text.size(), and "nulx"
    // returns the offset of the x.
    if (at + i >= text.size()) return text.size();
    if (text[at + i] != word[i]) return at + i;
  }
  return std::string_view::npos;
}

Position locate(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  Position position;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  for (std::size_t i = line_start; i < offset; ++position.column) {
    std::size_t length = utf8_length(text, i);
    i += length == 0 ? 1 : length;
  }
  return position;
}

}  // namespace json::scan
