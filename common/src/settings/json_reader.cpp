/*
 * Implements Reader, a pull reader that walks text_ with a byte position pos_ and hands scalars,
 * keys and container boundaries to callers one call at a time, using the scanners in json_scan.h
 * for literals, strings and numbers. Every step returns false on failure and records only the
 * first error, as a message with line and column, in error_; after that each further step keeps
 * returning false. A container is read as enter on its opening bracket, then next_element or
 * next_key with read_colon for each item, then end_array, end_object or end_single_member. depth_
 * counts open containers against MAX_DEPTH, and skip_value passes over a whole value without
 * recursion.
 */
#include "settings/json_reader.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "settings/json_scan.h"
#include "text/textfmt.h"

namespace json {

namespace {

constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Maps a string scan fault to its refusal text; Hex and UnpairedHigh read as an end-of-input error
// when the scan ran off the text, and the faults meaning the input ended fall through to
// EOF_STRING.
std::string_view string_refusal(const scan::StringScan& found) {
  switch (found.fault) {
    case scan::StringFault::None:
    case scan::StringFault::End:
    case scan::StringFault::EndInEscape:
      break;
    case scan::StringFault::Control:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case scan::StringFault::Escape:
      return "invalid escape";
    case scan::StringFault::Hex:
      return found.at_end ? EOF_STRING : "invalid escape";
    case scan::StringFault::LoneSurrogate:
      return "lone leading surrogate in hex escape";
    case scan::StringFault::UnpairedHigh:
      return found.at_end ? EOF_STRING : "unexpected end of hex escape";
    case scan::StringFault::Utf8:
      return "invalid unicode code point";
  }
  return EOF_STRING;
}

// A floating-point number as a refusal shows it: the shortest digits that read back the same, in
// plain decimal (never an exponent), with ".0" when there is no fraction.
std::string float_text(double value) {
  char buffer[64];
  // Scientific format without a precision gives the shortest round-trip digits, e.g. 125.0 becomes
  // "1.25e+02", which the code below rewrites in plain decimal.
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view shortest(buffer, static_cast<std::size_t>(written.ptr - buffer));  // "-1.25e+02"
  std::string out;
  if (shortest.front() == '-') {
    out.push_back('-');
    shortest.remove_prefix(1);
  }
  std::size_t e = shortest.find('e');
  std::string digits;
  for (char c : shortest.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  std::string_view power = shortest.substr(e + 1);
  // std::from_chars accepts a leading minus but not a plus, so the plus is dropped first.
  if (power.front() == '+') power.remove_prefix(1);
  int exponent = 0;
  std::from_chars(power.data(), power.data() + power.size(), exponent);
  // last is the power of ten of the final digit's place once the point sits after the first digit.
  // For 125.0: digits "125", exponent 2, last 2, giving "125.0"; for 12.5: exponent 1, giving
  // "12.5"; for 0.0125: exponent -2, giving "0." plus one zero plus "125".
  int last = static_cast<int>(digits.size()) - 1;
  if (exponent >= last) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - last), '0');
    out += ".0";
  } else if (exponent >= 0) {
    out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exponent) + 1);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

// Characters that a refusal shows as \u{...}: controls, separators and format characters, private
// use and non-characters (unassigned and combining characters are shown as they are).
bool shown_escaped(std::uint32_t code) {
  struct Span {
    std::uint32_t first, last;
  };
  static constexpr Span SPANS[] = {
      {0x00, 0x1F},        {0x7F, 0x9F},     {0xA0, 0xA0},     {0xAD, 0xAD},       {0x600, 0x605},
      {0x61C, 0x61C},      {0x6DD, 0x6DD},   {0x70F, 0x70F},   {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F},    {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000},   {0xE000, 0xF8FF},
      {0xFEFF, 0xFEFF},    {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
      {0xF0000, 0x10FFFF},
  };
  // Linear scan over inclusive ranges; any code point inside one of them is escaped.
  for (const Span& span : SPANS) {
    if (code >= span.first && code <= span.last) return true;
  }
  return false;
}

// A found string as a refusal shows it: quoted, with \" \\ \n \r \t \0 and \u{hex} escapes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    // A zero length is treated as one byte so the loop always advances.
    std::size_t length = scan::utf8_length(text, at);
    if (length == 0) length = 1;  // the reader hands over only UTF-8; stay safe all the same
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::uint32_t code = lead;
    if (length > 1) {
      // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
      // for four; e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      code = lead & (0xFFu >> (length + 1));
      for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
    }
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (shown_escaped(code)) {
          char hex[16];
          auto written = std::to_chars(hex, hex + sizeof hex, code, 16);
          out += "\\u{";
          out.append(hex, written.ptr);
          out += '}';
        } else {
          out.append(text.substr(at, length));
        }
    }
    at += length;
  }
  out += '"';
  return out;
}

std::string number_text(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return textfmt::format("integer `{}`", number.u);
    case Number::Kind::Signed:
      return textfmt::format("integer `{}`", number.i);
    case Number::Kind::Double:
      break;
  }
  return textfmt::format("floating point `{}`", float_text(number.d));
}

char closing(char open) { return open == '[' ? ']' : '}'; }

}  // namespace

int Reader::peek() {
  // Moves pos_ past blanks, so the byte returned sits at pos_; bytes are returned as unsigned
  // values, apart from END at the end of the text.
  pos_ = scan::skip_space(text_, pos_);
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : END;
}

bool Reader::fail_at(std::size_t stop, std::string_view message) {
  // The first failure is the one that counts.
  if (failed()) return false;
  // Always returns false so callers can return its result directly.
  scan::Position position = scan::locate(text_, stop);
  error_ = textfmt::format("{} at line {} column {}", message, position.line, position.column);
  return false;
}

bool Reader::fail(std::string_view message) { return fail_at(pos_, message); }

// For a failure found by looking at the next byte: it counts as read.
bool Reader::fail_next(std::string_view message) {
  // Clamped so that at the end of the text the position is the text size and never past it.
  return fail_at(std::min(pos_ + 1, text_.size()), message);
}

bool Reader::fail_eof_value() { return fail_next(EOF_VALUE); }

// Reads the offending scalar so the error can name it, which moves pos_ past it; if that scalar is
// itself malformed, its own error is the one recorded instead.
bool Reader::fail_invalid_type(std::string_view expected) {
  int c = peek();
  std::string found;
  switch (c) {
    case 'n':
      ++pos_;
      if (!rest_of_literal("ull")) return false;
      found = "unit value";
      break;
    case 't':
      ++pos_;
      if (!rest_of_literal("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!rest_of_literal("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      ++pos_;
      std::string_view text;
      if (!string_body(text)) return false;
      found = "string " + quoted(text);
      break;
    }
    // A container is named from its bracket alone, which stays unread.
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_next("expected value");
      Number number;
      if (!read_number(number)) return false;
      found = number_text(number);
    }
  }
  return fail(textfmt::format("invalid type: {}, expected {}", found, expected));
}

bool Reader::rest_of_literal(std::string_view rest) {
  // A return of npos means the rest matched; otherwise it is where matching stopped, the text size
  // when input ran out. The mismatching byte counts as read, so "nulx" reports at the column after
  // x.
  std::size_t at = scan::literal(text_, pos_, rest);
  if (at == std::string_view::npos) {
    pos_ += rest.size();
    return true;
  }
  if (at == text_.size()) return fail_at(at, EOF_VALUE);
  return fail_at(at + 1, "expected ident");
}

// The result is a view either into text_ or into scratch_, and the latter is overwritten by the
// next string read, so a caller that keeps the text must copy it first, as read_string does.
bool Reader::string_body(std::string_view& out) {
  // Most texts are plain ASCII without escapes: those are handed out of the input as they stand.
  std::size_t start = pos_;
  std::size_t i = start;
  while (i < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  // Only a closing quote finishes the fast path; an escape, control byte, non-ASCII byte or end of
  // text sends the whole string, from start, to the full scanner, which decodes into scratch_.
  if (i < text_.size() && text_[i] == '"') {
    out = text_.substr(start, i - start);
    pos_ = i + 1;
    return true;
  }
  scratch_.clear();
  scan::StringScan found = scan::string(text_, start, &scratch_);
  if (found.fault != scan::StringFault::None) return fail_at(found.stop, string_refusal(found));
  pos_ = found.stop;
  out = scratch_;
  return true;
}

bool Reader::skip_string() {
  // No buffer is passed, so the string is checked but not kept.
  scan::StringScan found = scan::string(text_, pos_, nullptr);
  if (found.fault != scan::StringFault::None) return fail_at(found.stop, string_refusal(found));
  pos_ = found.stop;
  return true;
}

bool Reader::read_number(Number& out) {
  scan::NumberScan found = scan::number(text_, pos_);
  if (found.fault == scan::NumberFault::End) return fail_at(found.stop, EOF_VALUE);
  if (found.fault != scan::NumberFault::None) return fail_at(found.stop, "invalid number");
  std::string_view token = text_.substr(pos_, found.stop - pos_);
  pos_ = found.stop;
  // Huge means beyond the double range, reported after the token is taken as read; Tiny falls
  // through to the signed zero below, e.g. "-1e-400" gives -0.0.
  switch (scan::to_number(token, found.integer, out)) {
    case scan::Range::Ok:
      return true;
    case scan::Range::Huge:
      return fail("number out of range");
    case scan::Range::Tiny:
      break;
  }
  // Below the smallest double: zero, keeping its sign.
  out = Number{};
  out.kind = Number::Kind::Double;
  out.d = token.front() == '-' ? -0.0 : 0.0;
  return true;
}

bool Reader::read_str(std::string_view& out, std::string_view expected) {
  int c = peek();
  if (c == END) return fail_eof_value();
  // Anything else is read and named in the error, e.g. "invalid type: integer `5`, expected a
  // string".
  if (c != '"') return fail_invalid_type(expected);
  ++pos_;
  return string_body(out);
}

bool Reader::read_string(std::string& out) {
  std::string_view text;
  if (!read_str(text)) return false;
  out.assign(text);
  return true;
}

bool Reader::read_bool(bool& out) {
  int c = peek();
  if (c == END) return fail_eof_value();
  if (c != 't' && c != 'f') return fail_invalid_type("a boolean");
  ++pos_;
  out = c == 't';
  return rest_of_literal(out ? "rue" : "alse");
}

// Only non-negative integers up to max pass. With max 255, both 300 and -1 give "invalid value",
// while 1.5 gives "invalid type: floating point `1.5`".
bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  int c = peek();
  if (c == END) return fail_eof_value();
  if (c != '-' && !is_digit(c)) return fail_invalid_type(expected);
  Number number;
  if (!read_number(number)) return false;
  switch (number.kind) {
    case Number::Kind::Unsigned:
      if (number.u > max) break;
      out = number.u;
      return true;
    case Number::Kind::Signed:
      break;
    case Number::Kind::Double:
      return fail(textfmt::format("invalid type: {}, expected {}", number_text(number), expected));
  }
  return fail(textfmt::format("invalid value: {}, expected {}", number_text(number), expected));
}

bool Reader::read_null() {
  // At the end of the text this goes through fail_invalid_type and reports "expected value";
  // read_unit checks END first to give the end-of-input message.
  if (peek() != 'n') return fail_invalid_type("null");
  ++pos_;
  return rest_of_literal("ull");
}

bool Reader::read_unit(std::string_view expected) {
  int c = peek();
  if (c == END) return fail_eof_value();
  if (c != 'n') return fail_invalid_type(expected);
  return read_null();
}

// Expects the caller to have peeked the opening bracket at pos_; at the limit it fails before
// taking the bracket.
bool Reader::enter() {
  if (failed()) return false;
  if (depth_ >= MAX_DEPTH) return fail_next("recursion limit exceeded");
  ++depth_;
  ++pos_;
  return true;
}

// Before an element or a member: the closing bracket ends the container (left unread), and after
// the first a comma must come between. c is the byte that starts the next one.
bool Reader::next_item(bool first, char close, int& c, bool& more) {
  // On a closing bracket more is false and the bracket stays unread for end_array or end_object;
  // otherwise c holds the first byte of the item, after its comma when it is not the first. E.g.
  // "[1,]" fails here as a trailing comma.
  const bool list = close == ']';
  more = false;
  c = peek();
  // Returning !failed() makes a call after an earlier failure still report it.
  if (c == close) return !failed();
  if (c == END) return fail_next(list ? EOF_LIST : EOF_OBJECT);
  if (!first) {
    if (c != ',') return fail_next(list ? "expected `,` or `]`" : "expected `,` or `}`");
    ++pos_;
    c = peek();
    if (c == close) return fail_next("trailing comma");
    if (c == END) return fail_next(EOF_VALUE);
  }
  more = true;
  return !failed();
}

// Takes the closing bracket of the innermost container.
bool Reader::leave() {
  // Expects peek to have just found the closing bracket at pos_.
  ++pos_;
  --depth_;
  return !failed();
}

bool Reader::next_element(bool first, bool& more) {
  int c = 0;
  return next_item(first, ']', c, more);
}

// Called after the caller stops reading elements; a comma here means elements remain, reported as
// "trailing characters" unless only the closing bracket follows it.
bool Reader::end_array() {
  int c = peek();
  if (c == ']') return leave();
  if (c == END) return fail_next(EOF_LIST);
  if (c == ',') {
    ++pos_;
    return fail_next(peek() == ']' ? "trailing comma" : "trailing characters");
  }
  return fail_next("trailing characters");
}

bool Reader::next_key(bool first, std::string_view& key, bool& more) {
  int c = 0;
  if (!next_item(first, '}', c, more)) return false;
  if (!more) return true;
  // more is cleared so a caller looping on it stops.
  if (c != '"') {
    more = false;
    return fail_next("key must be a string");
  }
  ++pos_;
  return string_body(key);
}

bool Reader::read_colon() {
  int c = peek();
  if (c == ':') {
    ++pos_;
    return !failed();
  }
  return fail_next(c == END ? EOF_OBJECT : "expected `:`");
}

bool Reader::end_object() {
  int c = peek();
  if (c == '}') return leave();
  if (c == END) return fail_next(EOF_OBJECT);
  return fail_next(c == ',' ? "trailing comma" : "trailing characters");
}

// For an object expected to hold one member: anything but its closing brace is an error placed at
// that byte, not after it.
bool Reader::end_single_member() {
  int c = peek();
  if (c == '}') return leave();
  // The byte after the member's value is not taken as read here.
  return fail(c == END ? EOF_OBJECT : "expected value");
}

bool Reader::finish() {
  // Only blanks may follow the top-level value.
  if (peek() != END) return fail_next("trailing characters");
  return !failed();
}

bool Reader::skip_key_and_colon() {
  int c = peek();
  if (c == END) return fail_next(EOF_OBJECT);
  if (c != '"') return fail_next("key must be a string");
  ++pos_;
  if (!skip_string()) return false;
  c = peek();
  if (c == ':') {
    ++pos_;
    return true;
  }
  return fail_next(c == END ? EOF_OBJECT : "expected `:`");
}

// c is the byte peek just returned at pos_.
bool Reader::skip_scalar(int c) {
  switch (c) {
    case END:
      return fail_eof_value();
    case 'n':
      ++pos_;
      return rest_of_literal("ull");
    case 't':
      ++pos_;
      return rest_of_literal("rue");
    case 'f':
      ++pos_;
      return rest_of_literal("alse");
    case '"':
      ++pos_;
      return skip_string();
    default:
      break;
  }
  if (c != '-' && !is_digit(c)) return fail_next("expected value");
  // Only the form is checked: a number that is skipped is never converted.
  scan::NumberScan found = scan::number(text_, pos_);
  if (found.fault != scan::NumberFault::None) return fail_at(found.stop, "invalid number");
  pos_ = found.stop;
  return true;
}

// open is a stack of the brackets opened inside the skipped value, and want_value says whether a
// value comes next or a comma or closing bracket. For "[{}]": push '[', push '{', find '}' and
// pop, find ']' and pop, count 0 and done.
bool Reader::skip_value() {
  if (failed()) return false;
  // The containers open inside the skipped value, innermost last. No recursion: the depth is bounded
  // by MAX_DEPTH together with the containers the caller is in.
  std::array<char, MAX_DEPTH> open{};
  std::size_t count = 0;
  bool want_value = true;
  while (true) {
    if (want_value) {
      int c = peek();
      if (c != '[' && c != '{') {
        if (!skip_scalar(c)) return false;
      } else {
        // depth_ holds the caller's open containers, so the whole nesting stays within MAX_DEPTH.
        if (depth_ + count >= MAX_DEPTH) return fail_next("recursion limit exceeded");
        ++pos_;
        open[count++] = static_cast<char>(c);
        int next = peek();
        if (next == END) return fail_next(c == '[' ? EOF_LIST : EOF_OBJECT);
        if (next != closing(static_cast<char>(c))) {
          // A non-empty object needs its first key and colon taken before its first value.
          if (c == '{' && !skip_key_and_colon()) return false;
          continue;
        }
        // Empty: closed below like any other container.
      }
    }
    // Reached after a complete scalar or container; with nothing open, that was the whole value.
    if (count == 0) return true;
    char inner = open[count - 1];
    int c = peek();
    if (c == closing(inner)) {
      ++pos_;
      --count;
      want_value = false;
      continue;
    }
    if (c == END) return fail_next(inner == '[' ? EOF_LIST : EOF_OBJECT);
    if (c != ',') return fail_next(inner == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    ++pos_;
    // After a comma inside an object, the next key and colon are taken before the value.
    if (inner == '{' && !skip_key_and_colon()) return false;
    want_value = true;
  }
}

}  // namespace json
