#pragma once
// The records and enumerations of the view's JSON and of the window's commands, each described once:
// a record by a table of its members (name, whether it may be missing, how it is read and written),
// an enumeration by a table of its variants.
// Writing: every member present in table order; a variant without payload as its name, one with a
// payload as {"Name":payload}.
// Reading: members in any order, unknown ones skipped with their value, repeated and missing ones
// refused; or a record's values as an array in member order; a variant as its name or as an object
// of one member.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/json_reader.h"
#include "text/textfmt.h"
#include "viewjson/value_codec.h"

namespace viewjson {

template <class T>
struct Member {
  std::string_view name;
  bool required;  // refused when missing; the others keep their default
  bool (*read)(json::Reader&, T&);
  void (*write)(std::string&, const T&);
};

// At most 64 members.
template <class T>
struct RecordType {
  std::string_view name;  // "ChatLine", shown as "struct ChatLine"
  std::span<const Member<T>> members;
};

template <class T>
struct Variant {
  std::string_view name;
  bool payload;
  // Makes out this variant, reading the payload when there is one.
  bool (*read)(json::Reader&, T&);
};

namespace detail {

template <auto Field>
struct FieldOf;
template <class R, class V, V R::*Field>
struct FieldOf<Field> {
  using Record = R;
  using Value = V;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

}  // namespace detail

// The member at Field, read and written by its type's Codec. It may be missing when its type is
// optional, or when `required` says so.
template <auto Field>
constexpr Member<typename detail::FieldOf<Field>::Record> member(
    std::string_view name, bool required = !detail::is_optional<typename detail::FieldOf<Field>::Value>) {
  using R = typename detail::FieldOf<Field>::Record;
  using V = typename detail::FieldOf<Field>::Value;
  return {name, required,
          [](json::Reader& reader, R& record) { return Codec<V>::read(reader, record.*Field); },
          [](std::string& out, const R& record) { Codec<V>::write(out, record.*Field); }};
}

template <class T>
void write_record(std::string& out, const RecordType<T>& type, const T& value) {
  out.push_back('{');
  bool first = true;
  for (const Member<T>& item : type.members) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(item.name);
    out.append("\":");
    item.write(out, value);
  }
  out.push_back('}');
}

template <class T>
bool read_record(json::Reader& reader, const RecordType<T>& type, T& out) {
  const std::span<const Member<T>> members = type.members;
  int c = reader.peek();
  if (c == json::Reader::END) return reader.fail_eof_value();
  if (c == '[') {
    return detail::read_fixed(
        reader, members.size(), [&](std::size_t i) { return members[i].read(reader, out); },
        [&] { return textfmt::format("struct {} with {} elements", type.name, members.size()); });
  }
  if (c != '{') return reader.fail_invalid_type(textfmt::format("struct {}", type.name));
  if (!reader.enter()) return false;
  std::uint64_t seen = 0;
  for (bool first = true;; first = false) {
    std::string_view key;
    bool more = false;
    if (!reader.next_key(first, key, more)) return false;
    if (!more) break;
    std::size_t i = 0;
    while (i < members.size() && members[i].name != key) ++i;
    if (i == members.size()) {
      if (!reader.read_colon() || !reader.skip_value()) return false;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (seen & bit) return reader.fail(textfmt::format("duplicate field `{}`", members[i].name));
    seen |= bit;
    if (!reader.read_colon() || !members[i].read(reader, out)) return false;
  }
  if (!reader.end_object()) return false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].required && !(seen & (std::uint64_t{1} << i)))
      return reader.fail(textfmt::format("missing field `{}`", members[i].name));
  }
  return true;
}

inline void write_unit_variant(std::string& out, std::string_view name) {
  out.push_back('"');
  out.append(name);
  out.push_back('"');
}

// Writes {"Name": and leaves the payload and the closing brace to the caller.
inline void begin_variant(std::string& out, std::string_view name) {
  out.append("{\"");
  out.append(name);
  out.append("\":");
}

template <class T>
bool read_variant_name(json::Reader& reader, std::span<const Variant<T>> variants, const Variant<T>*& found) {
  std::string_view name;
  if (!reader.read_str(name, "variant identifier")) return false;
  for (const Variant<T>& variant : variants) {
    if (variant.name == name) {
      found = &variant;
      return true;
    }
  }
  std::string names;
  for (const Variant<T>& variant : variants) {
    if (!names.empty()) names += ", ";
    names += textfmt::format("`{}`", variant.name);
  }
  return reader.fail(textfmt::format("unknown variant `{}`, expected {}", name, names));
}

// A variant's name as a string, or an object whose single member is named after the variant and
// holds its payload (null for a variant without one).
template <class T>
bool read_enum(json::Reader& reader, std::span<const Variant<T>> variants, T& out) {
  const Variant<T>* variant = nullptr;
  int c = reader.peek();
  if (c == '"') {
    if (!read_variant_name(reader, variants, variant)) return false;
    if (variant->payload) return reader.fail("invalid type: unit variant, expected newtype variant");
    return variant->read(reader, out);
  }
  if (c == json::Reader::END) return reader.fail_eof_value();
  if (c != '{') return reader.fail_next("expected value");
  if (!reader.enter() || !read_variant_name(reader, variants, variant) || !reader.read_colon()) return false;
  if (!variant->payload && !reader.read_unit("unit")) return false;
  return variant->read(reader, out) && reader.end_single_member();
}

}  // namespace viewjson
