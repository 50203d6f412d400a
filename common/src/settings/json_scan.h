#pragma once
// The lexical pieces of JSON shared by the tree parser (json.h) and the pull reader (json_reader.h):
// white space, strings, numbers and literals. Each scanner says what it found and where it stopped;
// the wording and the position of a failure are its caller's, since the two readers word them
// differently.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/json.h"

namespace json::scan {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// Length of the well-formed UTF-8 sequence at text[at] (no overlongs, no surrogates, nothing past
// U+10FFFF); 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t at);

enum class StringFault {
  None,
  End,            // the text ended inside the string
  EndInEscape,    // the text ended right after a backslash
  Control,        // a raw character below U+0020
  Escape,         // a backslash followed by a character that starts no escape
  Hex,            // a \u escape without four hexadecimal digits
  LoneSurrogate,  // a low surrogate first, or a high one followed by an escape that is not a low one
  UnpairedHigh,   // a high surrogate followed by no \u escape at all
  Utf8,           // bytes that are not UTF-8
};

struct StringScan {
  StringFault fault = StringFault::None;
  // The backslash that starts the faulty escape (the first of a surrogate pair); the raw control
  // character; the first byte that is not UTF-8.
  std::size_t at = 0;
  // Just past the last byte looked at: after the closing quote when the string is good.
  std::size_t stop = 0;
  // The fault is that the text ended (for Hex and UnpairedHigh too).
  bool at_end = false;
};

// The body of a string, from just after its opening quote. With out, decodes into it and refuses
// unpaired surrogates and bytes that are not UTF-8 (reported at the closing quote, after any other
// fault). Without out, only finds the end, checking the escapes' form, as a reader that skips a
// value it does not use.
StringScan string(std::string_view text, std::size_t at, std::string* out);

enum class NumberFault {
  None,
  Invalid,      // a character where a digit is needed
  LeadingZero,  // a digit after a leading zero
  End,          // the text ended where a digit is needed
};

struct NumberScan {
  NumberFault fault = NumberFault::None;
  bool integer = true;  // no fraction, no exponent
  // Just past the number; for a fault, just past the byte at fault (the end of the text for End).
  std::size_t stop = 0;
};

// The extent of a number starting at text[at] (a minus sign or a digit).
NumberScan number(std::string_view text, std::size_t at);

enum class Range { Ok, Huge, Tiny };

// The value of a scanned number: integers exact where they fit in 64 bits ("-0" is plain zero),
// everything else a double. Huge and Tiny leave out unchanged: the magnitude is past the largest
// double or below the smallest.
Range to_number(std::string_view token, bool integer, Number& out);

// Where text[at...] stops matching word: the offset of the first byte that differs, text.size()
// when the text ends first, npos when the whole word is there.
std::size_t literal(std::string_view text, std::size_t at, std::string_view word);

struct Position {
  std::size_t line = 1;    // from 1
  std::size_t column = 0;  // characters of that line before the offset
};

// Lines count line feeds; a byte that is not part of a UTF-8 sequence counts as one character.
Position locate(std::string_view text, std::size_t offset);

}  // namespace json::scan
