#pragma once
// Our own small strict JSON reader and writer. Strict on purpose: a repeated key, a byte-order mark,
// trailing data, bad UTF-8 or nesting past MAX_DEPTH are errors with a line and column, never a crash.
// This reads a whole text into a tree; json_reader.h reads the same JSON token by token into the
// caller's own types, with the same scanners (json_scan.h).
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace json {

// Deep enough for every document we write; shallow enough that the reader's recursion is harmless.
inline constexpr std::size_t MAX_DEPTH = 128;

enum class Type { Null, Bool, Number, String, Array, Object };

// "null", "a boolean", "a number", "a string", "an array", "an object": for error texts.
std::string_view type_name(Type type);

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // keeps the members in their order

// A number keeps integers exact: non-negative ones as unsigned, negative ones as signed 64-bit where
// they fit; everything else (fractions, exponents, integers too large) is a double.
struct Number {
  enum class Kind { Unsigned, Signed, Double };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

class Value {
 public:
  // Constructors are defined below Member: the vectors inside need it complete.
  Value() = default;
  Value(std::nullptr_t);
  Value(bool value);
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T value);
  Value(double value);
  Value(Number value);
  Value(std::string value);
  Value(std::string_view value);
  Value(const char* value);
  Value(Array value);
  Value(Object value);

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }

  std::optional<bool> as_bool() const;
  // Integers only (no fraction, no exponent), and only where the value fits.
  std::optional<std::int64_t> as_i64() const;
  std::optional<std::uint64_t> as_u64() const;
  // Any number.
  std::optional<double> as_double() const;
  const Number* as_number() const { return std::get_if<Number>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  // The member's value in an object; none for a missing key or when this is not an object.
  const Value* find(std::string_view key) const;

 private:
  // The alternatives are in the order of Type.
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
};

inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool value) : data_(value) {}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value::Value(T value) {
  Number number;
  if constexpr (std::is_signed_v<T>) {
    if (value < 0) {
      number.kind = Number::Kind::Signed;
      number.i = value;
    } else {
      number.u = static_cast<std::uint64_t>(value);
    }
  } else {
    number.u = value;
  }
  data_ = number;
}
inline Value::Value(double value) {
  Number number;
  number.kind = Number::Kind::Double;
  number.d = value;
  data_ = number;
}
inline Value::Value(Number value) : data_(value) {}
inline Value::Value(std::string value) : data_(std::move(value)) {}
inline Value::Value(std::string_view value) : data_(std::string(value)) {}
inline Value::Value(const char* value) : data_(std::string(value)) {}
inline Value::Value(Array value) : data_(std::move(value)) {}
inline Value::Value(Object value) : data_(std::move(value)) {}

struct ParseError {
  std::string message;  // for example "duplicate key `mic_on`"
  std::size_t line = 1;
  std::size_t column = 1;  // in characters, from 1
  // "{message} at line {line} column {column}"
  std::string text() const;
};

// One value, surrounded by nothing but blanks, tabs, line feeds and carriage returns.
std::expected<Value, ParseError> parse(std::string_view text);

// Fails only for what could not be read back: a number that is not finite, a string that is not
// valid UTF-8, nesting deeper than MAX_DEPTH.
// Pretty: one member or element per line, indented by two blanks per level, "key": value, no line
// break after the last closing bracket; empty arrays and objects are written [] and {}.
std::expected<std::string, std::string> write_pretty(const Value& value);
// Compact: no white space at all.
std::expected<std::string, std::string> write_compact(const Value& value);

// Appends text as a JSON string: the quotation mark and the backslash escaped with a backslash,
// \b \t \n \f \r for those characters, \u00xx (lowercase) for the other characters below U+0020,
// everything else (U+007F included) as its UTF-8 bytes. Bytes that are not UTF-8 become U+FFFD, so
// the result is always valid UTF-8 on one line.
void append_string(std::string& out, std::string_view text);

}  // namespace json
