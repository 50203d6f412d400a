#pragma once
// How the plain values of the view's JSON and of the window's commands are read and written: texts,
// booleans, unsigned integers, optional values (null when absent), lists and fixed-size sequences.
// Records and enumerations are described in record.h. Writing is compact; reading refuses with the
// texts of json::Reader.
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/json.h"
#include "settings/json_reader.h"
#include "text/textfmt.h"

namespace viewjson {

// How one type is read and written: defined below for texts, booleans, unsigned integers, optional
// values, lists and fixed-size sequences, and in viewjson.h for the view's own types.
template <class T>
struct Codec;

namespace detail {

// The elements of a sequence of fixed length, after its '[' was seen: fewer are refused with "invalid
// length {found}, expected {what}", more with "trailing characters".
template <class Element, class Expecting>
bool read_fixed(json::Reader& reader, std::size_t count, Element&& element, Expecting&& expecting) {
  if (!reader.enter()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    bool more = false;
    if (!reader.next_element(i == 0, more)) return false;
    if (!more) {
      if (!reader.end_array()) return false;
      return reader.fail(textfmt::format("invalid length {}, expected {}", i, expecting()));
    }
    if (!element(i)) return false;
  }
  return reader.end_array();
}

// A value that must be an array of exactly count elements; `expecting` names it in refusals.
template <class Element, class Expecting>
bool read_sequence(json::Reader& reader, std::size_t count, Element&& element, Expecting&& expecting) {
  int c = reader.peek();
  if (c == json::Reader::END) return reader.fail_eof_value();
  if (c != '[') return reader.fail_invalid_type(expecting());
  return read_fixed(reader, count, element, expecting);
}

}  // namespace detail

// A whole text: one value, white space around it allowed.
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  json::Reader reader(text);
  T value{};
  if (!Codec<T>::read(reader, value) || !reader.finish()) return std::unexpected(reader.error());
  return value;
}

template <class T>
std::string write_text(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

template <>
struct Codec<std::string> {
  static bool read(json::Reader& reader, std::string& out) { return reader.read_string(out); }
  static void write(std::string& out, const std::string& value) { json::append_string(out, value); }
};

template <>
struct Codec<bool> {
  static bool read(json::Reader& reader, bool& out) { return reader.read_bool(out); }
  static void write(std::string& out, bool value) { out.append(value ? "true" : "false"); }
};

template <std::unsigned_integral U>
struct Codec<U> {
  static constexpr std::string_view WIDTH = sizeof(U) == 1   ? "u8"
                                            : sizeof(U) == 2 ? "u16"
                                            : sizeof(U) == 4 ? "u32"
                                                             : "u64";
  static bool read(json::Reader& reader, U& out) {
    std::uint64_t value = 0;
    if (!reader.read_unsigned(value, std::numeric_limits<U>::max(), WIDTH)) return false;
    out = static_cast<U>(value);
    return true;
  }
  static void write(std::string& out, U value) {
    char buffer[24];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
  }
};

template <class V>
struct Codec<std::optional<V>> {
  static bool read(json::Reader& reader, std::optional<V>& out) {
    if (reader.peek() == 'n') {
      out.reset();
      return reader.read_null();
    }
    return Codec<V>::read(reader, out.emplace());
  }
  static void write(std::string& out, const std::optional<V>& value) {
    if (value) {
      Codec<V>::write(out, *value);
    } else {
      out.append("null");
    }
  }
};

template <class V>
struct Codec<std::vector<V>> {
  static bool read(json::Reader& reader, std::vector<V>& out) {
    int c = reader.peek();
    if (c == json::Reader::END) return reader.fail_eof_value();
    if (c != '[') return reader.fail_invalid_type("a sequence");
    if (!reader.enter()) return false;
    out.clear();
    for (bool first = true;; first = false) {
      bool more = false;
      if (!reader.next_element(first, more)) return false;
      if (!more) return reader.end_array();
      if (!Codec<V>::read(reader, out.emplace_back())) return false;
    }
  }
  static void write(std::string& out, const std::vector<V>& values) {
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out.push_back(',');
      Codec<V>::write(out, values[i]);
    }
    out.push_back(']');
  }
};

template <class V, std::size_t N>
struct Codec<std::array<V, N>> {
  static bool read(json::Reader& reader, std::array<V, N>& out) {
    return detail::read_sequence(
        reader, N, [&](std::size_t i) { return Codec<V>::read(reader, out[i]); },
        [] { return textfmt::format("an array of length {}", N); });
  }
  static void write(std::string& out, const std::array<V, N>& values) {
    out.push_back('[');
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) out.push_back(',');
      Codec<V>::write(out, values[i]);
    }
    out.push_back(']');
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static bool read(json::Reader& reader, std::pair<A, B>& out) {
    return detail::read_sequence(
        reader, 2,
        [&](std::size_t i) {
          return i == 0 ? Codec<A>::read(reader, out.first) : Codec<B>::read(reader, out.second);
        },
        [] { return std::string("a tuple of size 2"); });
  }
  static void write(std::string& out, const std::pair<A, B>& value) {
    out.push_back('[');
    Codec<A>::write(out, value.first);
    out.push_back(',');
    Codec<B>::write(out, value.second);
    out.push_back(']');
  }
};

}  // namespace viewjson
