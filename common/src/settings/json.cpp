/*
 * Reads and writes JSON values. Parser first rejects a byte-order mark and any invalid UTF-8 over
 * the whole text, then descends from parse_value through objects, arrays, strings, literals and
 * numbers on one shared position, handing token scanning to the scan helpers and bounding nesting
 * by MAX_DEPTH. A failure records one offset and message, and only run turns the offset into a
 * line and column. Writer walks a Value recursively into one string, compact or indented, with the
 * same depth bound; append_escaped serves the writer, error texts and append_string alike.
 */
#include "settings/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "settings/json_scan.h"
#include "text/textfmt.h"

namespace json {

// Phrases carry an article for error texts, e.g. "found a number" in a settings type error.
std::string_view type_name(Type type) {
  switch (type) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return "a boolean";
    case Type::Number:
      return "a number";
    case Type::String:
      return "a string";
    case Type::Array:
      return "an array";
    case Type::Object:
      return "an object";
  }
  // Reached only for a value outside the enumerators.
  return "a value";
}

std::optional<bool> Value::as_bool() const {
  if (auto* value = std::get_if<bool>(&data_)) return *value;
  return std::nullopt;
}

// A Double never converts, and an Unsigned above INT64_MAX, e.g. 9223372036854775808, gives
// nullopt.
std::optional<std::int64_t> Value::as_i64() const {
  const Number* number = as_number();
  if (!number) return std::nullopt;
  if (number->kind == Number::Kind::Signed) return number->i;
  if (number->kind == Number::Kind::Unsigned && number->u <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(number->u);
  }
  return std::nullopt;
}

// Only the Unsigned kind converts; a Signed or Double number gives nullopt whatever its value.
std::optional<std::uint64_t> Value::as_u64() const {
  const Number* number = as_number();
  if (!number || number->kind != Number::Kind::Unsigned) return std::nullopt;
  return number->u;
}

std::optional<double> Value::as_double() const {
  const Number* number = as_number();
  if (!number) return std::nullopt;
  switch (number->kind) {
    case Number::Kind::Unsigned:
      return static_cast<double>(number->u);
    case Number::Kind::Signed:
      return static_cast<double>(number->i);
    case Number::Kind::Double:
      return number->d;
  }
  return std::nullopt;
}

// Linear search returning the first match; objects built by parse hold no duplicate keys.
const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  if (!object) return nullptr;
  for (const Member& member : *object) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

std::string ParseError::text() const {
  return textfmt::format("{} at line {} column {}", message, line, column);
}

namespace {

using scan::utf8_length;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Offset of the first byte that does not start a well-formed sequence; npos when all is UTF-8.
std::size_t find_invalid_utf8(std::string_view text) {
  // ASCII bytes step by one; any other byte must begin a sequence that utf8_length accepts, where
  // a length of 0 means it does not.
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = utf8_length(text, at);
    if (length == 0) return at;
    at += length;
  }
  return std::string_view::npos;
}

void append_u_escape(std::string& out, unsigned code) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.append("\\u00");
  out.push_back(HEX[code >> 4]);
  out.push_back(HEX[code & 0xF]);
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// Appends text as the inside of a JSON string. Bytes that are not UTF-8 become U+FFFD when
// replace_invalid is set; otherwise they make it return false.
bool append_escaped(std::string& out, std::string_view text, bool replace_invalid) {
  // Unescaped stretches are copied in one piece from run to at; e.g. a"b appends a, then the
  // escaped quote, and sets run past the quote.
  std::size_t run = 0;  // the first byte not yet appended
  std::size_t at = 0;
  while (at < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    // Printable ASCII other than the quote and backslash, 0x7F included, is left unescaped.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++at;
      continue;
    }
    if (c >= 0x80) {
      std::size_t length = utf8_length(text, at);
      if (length != 0) {
        at += length;
        continue;
      }
      // With replacement on, an invalid byte falls through to the switch, whose default emits
      // U+FFFD for that one byte before moving on.
      if (!replace_invalid) return false;
    }
    out.append(text.substr(run, at - run));
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          append_u_escape(out, c);
        } else {
          out.append(REPLACEMENT);
        }
    }
    run = ++at;
  }
  // The stretch after the last escape, or the whole text when nothing needed escaping.
  out.append(text.substr(run));
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Value, ParseError> run() {
    Value value;
    if (parse_all(value)) return value;
    return std::unexpected(error());
  }

 private:
  bool parse_all(Value& out) {
    // A byte-order mark is refused, not skipped.
    if (text_.starts_with("\xEF\xBB\xBF")) return fail(0, "byte-order mark at the start of the text");
    // Checked before parsing, so invalid UTF-8 anywhere is reported ahead of a syntax error
    // earlier in the text.
    if (std::size_t bad = find_invalid_utf8(text_); bad != std::string_view::npos) {
      return fail(bad, "invalid UTF-8");
    }
    if (!parse_value(out, 0)) return false;
    skip_space();
    // Only white space may follow the value; e.g. "1 2" fails at the 2.
    if (pos_ < text_.size())
      return fail(pos_, textfmt::format("trailing characters after the value: {}", describe(pos_)));
    return true;
  }

  bool parse_value(Value& out, std::size_t depth) {
    skip_space();
    // Empty or blank input ends here as "expected a value, found the end of the input".
    if (pos_ >= text_.size()) return fail_expected("a value");
    switch (text_[pos_]) {
      case '{':
        // Depth counts containers: a top-level object is depth 1, which enter checks against
        // MAX_DEPTH.
        return parse_object(out, depth + 1);
      case '[':
        return parse_array(out, depth + 1);
      case '"': {
        std::string text;
        if (!parse_string(text)) return false;
        out = Value(std::move(text));
        return true;
      }
      case 't':
        return parse_literal(out, "true", Value(true));
      case 'f':
        return parse_literal(out, "false", Value(false));
      case 'n':
        return parse_literal(out, "null", Value());
      default:
        // Only '-' or a digit starts a number, so "+1" and ".5" fail as not a value.
        if (text_[pos_] == '-' || scan::is_digit(text_[pos_])) return parse_number(out);
        return fail_expected("a value");
    }
  }

  bool enter(std::size_t depth) {
    if (depth <= MAX_DEPTH) return true;
    return fail(pos_, textfmt::format("nesting deeper than {} levels", MAX_DEPTH));
  }

  bool parse_array(Value& out, std::size_t depth) {
    if (!enter(depth)) return false;
    ++pos_;
    Array items;
    skip_space();
    // An empty array is taken before the loop, which requires a value after every '[' or ','; so
    // "[1,]" fails at the ']'.
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      out = Value(std::move(items));
      return true;
    }
    while (true) {
      Value item;
      if (!parse_value(item, depth)) return false;
      items.push_back(std::move(item));
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        out = Value(std::move(items));
        return true;
      }
      return fail_expected("`,` or `]`");
    }
  }

  bool parse_object(Value& out, std::size_t depth) {
    if (!enter(depth)) return false;
    ++pos_;
    Object members;
    // Small objects compare keys directly; large ones use a set so a hostile object stays linear.
    constexpr std::size_t SET_FROM = 16;
    // Filled only once the object reaches SET_FROM members.
    std::unordered_set<std::string> seen;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      out = Value(std::move(members));
      return true;
    }
    while (true) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') return fail_expected("a string key");
      std::size_t key_at = pos_;
      std::string key;
      if (!parse_string(key)) return false;
      bool repeated = false;
      // E.g. the 17th key finds 16 members and an empty set, so all 16 earlier keys go in once and
      // each later key costs one insert.
      if (members.size() < SET_FROM) {
        for (const Member& member : members) repeated = repeated || member.key == key;
      } else {
        if (seen.empty()) {
          for (const Member& member : members) seen.insert(member.key);
        }
        repeated = !seen.insert(key).second;
      }
      // The error points at the repeated key's opening quote.
      if (repeated) return fail(key_at, textfmt::format("duplicate key `{}`", shown_key(key)));
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') return fail_expected("`:`");
      ++pos_;
      Value value;
      if (!parse_value(value, depth)) return false;
      members.push_back(Member{std::move(key), std::move(value)});
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        out = Value(std::move(members));
        return true;
      }
      return fail_expected("`,` or `}`");
    }
  }

  bool parse_literal(Value& out, std::string_view word, Value value) {
    // scan::literal gives npos when the word matches at pos_; otherwise the error points at the
    // literal's start, as for "tru".
    if (scan::literal(text_, pos_, word) != std::string_view::npos) {
      return fail(pos_, textfmt::format("invalid literal, expected `{}`", word));
    }
    pos_ += word.size();
    out = std::move(value);
    return true;
  }

  bool parse_number(Value& out) {
    std::size_t start = pos_;
    scan::NumberScan found = scan::number(text_, start);
    // A leading zero such as "01" gets its own message.
    if (found.fault == scan::NumberFault::LeadingZero) return fail(start, "invalid number: leading zero");
    if (found.fault != scan::NumberFault::None) return fail(start, "invalid number");
    Number number;
    // Scanning and conversion are separate steps: a well-formed number can still be out of range,
    // reported at its start.
    if (scan::to_number(text_.substr(start, found.stop - start), found.integer, number) != scan::Range::Ok)
      return fail(start, "number out of range");
    // The position moves only after both steps succeed.
    pos_ = found.stop;
    out = Value(number);
    return true;
  }

  bool parse_string(std::string& out) {
    std::size_t open = pos_;
    // Scanning starts past the opening quote and decodes escapes into out.
    scan::StringScan found = scan::string(text_, open + 1, &out);
    switch (found.fault) {
      case scan::StringFault::None:
        pos_ = found.stop;
        return true;
      case scan::StringFault::End:
        // Reported at the opening quote, since the end of the input says nothing about which
        // string ran on.
        return fail(open, "unterminated string");
      case scan::StringFault::EndInEscape:
        return fail(found.at, "unterminated string");
      case scan::StringFault::Control:
        return fail(found.at,
                    textfmt::format("unescaped control character {} in a string", describe(found.at)));
      case scan::StringFault::Escape:
        return fail(found.at, textfmt::format("invalid escape {}", describe(found.at + 1)));
      case scan::StringFault::Hex:
        return fail(found.at, "invalid \\u escape: expected four hexadecimal digits");
      case scan::StringFault::LoneSurrogate:
      case scan::StringFault::UnpairedHigh:
        return fail(found.at, "unpaired surrogate in a \\u escape");
      case scan::StringFault::Utf8:
        return fail(found.at, "invalid UTF-8");
    }
    // Reached only for a fault value outside the cases above.
    return fail(open, "unterminated string");
  }

  void skip_space() { pos_ = scan::skip_space(text_, pos_); }

  // The character at an offset as an error text shows it. The input is valid UTF-8 by then.
  std::string describe(std::size_t at) const {
    if (at >= text_.size()) return "the end of the input";
    unsigned char c = static_cast<unsigned char>(text_[at]);
    // Printable ASCII shows in backticks; anything else shows as its code point, e.g. a tab as
    // U+0009.
    if (c >= 0x20 && c < 0x7F) return textfmt::format("`{}`", static_cast<char>(c));
    std::uint32_t code = c;
    std::size_t length = c < 0x80 ? 1 : utf8_length(text_, at);
    if (length > 1) {
      // The lead byte keeps only its payload bits: for é (C3 A9), length 2 keeps C3 & 0x1F = 0x03,
      // then (0x03 << 6) | 0x29 = 0xE9, shown as U+00E9.
      code = c & (0xFF >> (length + 1));
      for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(text_[at + i]) & 0x3F);
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
    return buffer;
  }

  // A key as an error text shows it: escaped (so a log line stays one line) and cut short.
  static std::string shown_key(const std::string& key) {
    constexpr std::size_t LIMIT = 64;
    std::string_view view = key;
    bool cut = view.size() > LIMIT;
    if (cut) {
      // Cut at 64 bytes; trailing continuation bytes and then a lead byte before them are dropped,
      // so the cut never leaves part of a sequence.
      view = view.substr(0, LIMIT);
      while (!view.empty() && is_continuation(static_cast<unsigned char>(view.back()))) view.remove_suffix(1);
      if (!view.empty() && static_cast<unsigned char>(view.back()) >= 0xC0) view.remove_suffix(1);
    }
    std::string out;
    // With replacement on this cannot fail, so the result is not checked.
    append_escaped(out, view, true);
    if (cut) out.append("...");
    return out;
  }

  bool fail_expected(std::string_view what) {
    return fail(pos_, textfmt::format("expected {}, found {}", what, describe(pos_)));
  }

  bool fail(std::size_t at, std::string message) {
    // Every caller returns false straight after fail, so the first recorded failure is the one
    // reported.
    error_at_ = at;
    message_ = std::move(message);
    return false;
  }

  ParseError error() const {
    ParseError error;
    error.message = message_;
    // The byte offset becomes a line and column only here, when an error is built; the column is
    // shifted by one for the message.
    scan::Position position = scan::locate(text_, error_at_);
    error.line = position.line;
    error.column = position.column + 1;
    return error;
  }

  // A view: the text must outlive the parser, which parse ensures by running it within one call.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t error_at_ = 0;
  std::string message_;
};

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  // On failure the partial output is dropped and only the message is returned.
  std::expected<std::string, std::string> run(const Value& value) {
    if (!write(value, 0)) return std::unexpected(error_);
    return std::move(out_);
  }

 private:
  bool write(const Value& value, std::size_t depth) {
    switch (value.type()) {
      case Type::Null:
        out_.append("null");
        return true;
      case Type::Bool:
        out_.append(*value.as_bool() ? "true" : "false");
        return true;
      case Type::Number:
        return write_number(*value.as_number());
      case Type::String:
        return write_string(*value.as_string());
      case Type::Array: {
        // Same depth count as the parser, so a tree the writer accepts is not too deep to read
        // back.
        if (!enter(depth + 1)) return false;
        const Array& items = *value.as_array();
        if (items.empty()) {
          out_.append("[]");
          return true;
        }
        out_.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i > 0) out_.push_back(',');
          // Pretty output puts each item on its own line, indented two spaces per level; e.g.
          // {"a":1} becomes {, then a line of two spaces and "a": 1, then } on its own line.
          line_break(depth + 1);
          if (!write(items[i], depth + 1)) return false;
        }
        line_break(depth);
        out_.push_back(']');
        return true;
      }
      case Type::Object: {
        if (!enter(depth + 1)) return false;
        const Object& members = *value.as_object();
        if (members.empty()) {
          out_.append("{}");
          return true;
        }
        out_.push_back('{');
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (i > 0) out_.push_back(',');
          line_break(depth + 1);
          // Keys go through the same UTF-8 check as string values.
          if (!write_string(members[i].key)) return false;
          out_.append(pretty_ ? ": " : ":");
          if (!write(members[i].value, depth + 1)) return false;
        }
        line_break(depth);
        out_.push_back('}');
        return true;
      }
    }
    return fail("unknown value type");
  }

  bool enter(std::size_t depth) {
    if (depth <= MAX_DEPTH) return true;
    return fail(textfmt::format("cannot write nesting deeper than {} levels", MAX_DEPTH));
  }

  void line_break(std::size_t depth) {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
  }

  bool write_number(const Number& number) {
    char buffer[64];
    std::to_chars_result result{};
    switch (number.kind) {
      case Number::Kind::Unsigned:
        result = std::to_chars(buffer, buffer + sizeof buffer, number.u);
        break;
      case Number::Kind::Signed:
        result = std::to_chars(buffer, buffer + sizeof buffer, number.i);
        break;
      case Number::Kind::Double:
        if (!std::isfinite(number.d)) return fail("cannot write a number that is not finite");
        // to_chars without a format gives the shortest text that reads back to the same double.
        result = std::to_chars(buffer, buffer + sizeof buffer, number.d);
        break;
    }
    if (result.ec != std::errc()) return fail("cannot write a number");
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // E.g. 3.0 prints as "3" and gets ".0" below, while 1e+300 already has an exponent.
    out_.append(text);
    // A double stays a double when read back.
    if (number.kind == Number::Kind::Double && text.find_first_of(".eE") == std::string_view::npos)
      out_.append(".0");
    return true;
  }

  bool write_string(const std::string& text) {
    out_.push_back('"');
    // Writing refuses invalid UTF-8 rather than replacing it, so the saved text matches the Value.
    if (!append_escaped(out_, text, false)) return fail("cannot write a string that is not valid UTF-8");
    out_.push_back('"');
    return true;
  }

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool pretty_;
  std::string out_;
  std::string error_;
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text) { return Parser(text).run(); }

// Replaces invalid bytes with U+FFFD, so it always completes, unlike the writer.
void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text, true);
  out.push_back('"');
}

// Indented with line breaks and no final line break; write_compact below adds no white space at
// all.
std::expected<std::string, std::string> write_pretty(const Value& value) { return Writer(true).run(value); }

std::expected<std::string, std::string> write_compact(const Value& value) { return Writer(false).run(value); }

}  // namespace json
