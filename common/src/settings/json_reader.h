#pragma once
// A pull reader: one JSON text read token by token into the caller's own types, with no tree in
// between. It is the strict reader of json.h seen from the other side (the same scanners), but
// words its refusals the way the window's IPC contract fixes them ("EOF while parsing a value",
// "invalid type: string \"x\", expected a boolean", "trailing characters", ...), each followed by
// " at line {} column {}": where reading stopped, the column counting the characters of that line
// read so far (0 when none).
//
// A call that fails returns false; callers stop there. The first failure's text stays in error().
// Nesting is limited to MAX_DEPTH, also inside values that are skipped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/json.h"

namespace json {

class Reader {
 public:
  static constexpr int END = -1;

  explicit Reader(std::string_view text) : text_(text) {}

  // The next byte after white space (which it passes), or END.
  int peek();

  // Typed values. Each refuses the end of the text with "EOF while parsing a value" and a value of
  // another kind with "invalid type: {found}, expected {expected}".
  // A string, valid until the next call.
  bool read_str(std::string_view& out, std::string_view expected = "a string");
  bool read_string(std::string& out);
  bool read_bool(bool& out);
  // An integer from 0 to max; `expected` names the width ("u8", "u16", "u32", "u64"). Fractions and
  // exponents are refused as floating point, negative numbers and numbers past max as invalid values.
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  // A null that the caller has seen coming (peek() gave 'n').
  bool read_null();
  // A null where `expected` (for example "unit") names what else would do.
  bool read_unit(std::string_view expected);
  // Any value, read for its form and dropped.
  bool skip_value();

  // Containers, after peek() has shown their opening bracket, which enter() takes (refusing nesting
  // past MAX_DEPTH with "recursion limit exceeded").
  bool enter();
  // Before each element: more is false, and the ']' left for end_array, when the list ends.
  bool next_element(bool first, bool& more);
  // The ']' after the last element, or after as many elements as the caller wanted (anything more
  // is "trailing characters").
  bool end_array();
  // Before each member: its name (valid until the next call), or more false when the object ends,
  // the '}' left for end_object. The ':' after the name is read_colon's.
  bool next_key(bool first, std::string_view& key, bool& more);
  bool read_colon();
  bool end_object();
  // The '}' that closes an object of a single member, as an enumeration's object form has.
  bool end_single_member();

  // Only white space is left.
  bool finish();

  // Refusals: after the last byte read; counting the next byte as read; naming the value that comes
  // next (reading it); "EOF while parsing a value".
  bool fail(std::string_view message);
  bool fail_next(std::string_view message);
  bool fail_invalid_type(std::string_view expected);
  bool fail_eof_value();
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

 private:
  bool fail_at(std::size_t stop, std::string_view message);
  bool next_item(bool first, char close, int& c, bool& more);
  bool leave();
  bool string_body(std::string_view& out);
  bool skip_string();
  bool rest_of_literal(std::string_view rest);
  bool read_number(Number& out);
  bool skip_key_and_colon();
  bool skip_scalar(int c);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::string scratch_;  // a string with escapes, decoded
  std::string error_;
};

}  // namespace json
