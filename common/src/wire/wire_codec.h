#pragma once
// The shared binary encoding, written once for every record: a record lists its fields with
// WIRE_FIELDS, and the templates below size, write and read any mix of the supported types.
// Little-endian fixed widths, u64 counts before strings, byte sequences and lists, one tag byte for
// an optional value, a u32 index before the fields of a variant.
#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "text/textfmt.h"

// Lists a record's fields once, in wire order; also gives the record field-wise equality.
#define WIRE_FIELDS(Type, ...)                          \
  auto fields() { return std::tie(__VA_ARGS__); }       \
  auto fields() const { return std::tie(__VA_ARGS__); } \
  friend bool operator==(const Type& a, const Type& b) { return a.fields() == b.fields(); }

namespace wire {

// A failure of the encoder or decoder; callers see it as an InvalidData I/O error.
struct CodecError {
  std::string text;
};

inline IoError to_io_error(CodecError error) {
  return IoError{ErrorKind::InvalidData, std::move(error.text)};
}

// Describes the first UTF-8 fault in `bytes`, or nothing when they are valid UTF-8.
std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes);

namespace codec {

template <class T>
concept Record = requires(T& t) {
  t.fields();
};

template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_variant = false;
template <class... T>
inline constexpr bool is_variant<std::variant<T...>> = true;

template <class T>
concept Scalar = std::same_as<T, std::uint8_t> || std::same_as<T, bool> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::int32_t> || std::same_as<T, float> ||
    std::same_as<T, std::uint64_t>;

// An enum on the wire is its u32 index; its type names its variant count through an ADL-found
// `wire_variant_count(E)`.
template <class T>
concept WireEnum = std::is_enum_v<T> && requires(T e) {
  { wire_variant_count(e) } -> std::convertible_to<std::uint32_t>;
};

// Room reserved up front for a list at most, whatever count the peer announces.
inline constexpr std::size_t MAX_RESERVE_BYTES = 1048576;

// The fewest bytes a value of T takes on the wire: a list can hold no more elements than the rest
// of its body has room for at this size each.
template <class T>
constexpr std::size_t min_size() {
  if constexpr (Scalar<T>) {
    return sizeof(T);
  } else if constexpr (WireEnum<T>) {
    return 4;
  } else if constexpr (std::same_as<T, std::string> || is_vector<T>) {
    return 8;
  } else if constexpr (is_optional<T>) {
    return 1;
  } else if constexpr (std::same_as<T, std::array<std::uint16_t, 4>>) {
    return 8;
  } else if constexpr (is_variant<T>) {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return 4 + std::min({min_size<std::variant_alternative_t<I, T>>()...});
    }(std::make_index_sequence<std::variant_size_v<T>>{});
  } else {
    static_assert(Record<T>, "type has no wire encoding");
    using Fields = decltype(std::declval<T&>().fields());
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (std::size_t{0} + ... + min_size<std::remove_cvref_t<std::tuple_element_t<I, Fields>>>());
    }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
  }
}

template <class T>
std::size_t size_of(const T& value) {
  if constexpr (Scalar<T>) {
    return sizeof(T);
  } else if constexpr (WireEnum<T>) {
    return 4;
  } else if constexpr (std::same_as<T, std::string>) {
    return 8 + value.size();
  } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
    return 8 + value.size();
  } else if constexpr (is_vector<T>) {
    std::size_t n = 8;
    for (const auto& element : value) n += size_of(element);
    return n;
  } else if constexpr (is_optional<T>) {
    return value ? 1 + size_of(*value) : 1;
  } else if constexpr (std::same_as<T, std::array<std::uint16_t, 4>>) {
    return 8;
  } else if constexpr (is_variant<T>) {
    return 4 + std::visit([](const auto& alternative) { return size_of(alternative); }, value);
  } else {
    static_assert(Record<T>, "type has no wire encoding");
    return std::apply([](const auto&... field) { return (std::size_t{0} + ... + size_of(field)); },
                      value.fields());
  }
}

// Writes into a buffer already sized by size_of; never allocates.
class Writer {
 public:
  explicit Writer(std::uint8_t* at) : at_(at) {}
  std::uint8_t* position() const { return at_; }

  template <class T>
  void put(const T& value) {
    if constexpr (std::same_as<T, bool>) {
      *at_++ = value ? 1 : 0;
    } else if constexpr (std::same_as<T, float>) {
      put_le(std::bit_cast<std::uint32_t>(value));
    } else if constexpr (Scalar<T>) {
      put_le(value);
    } else if constexpr (WireEnum<T>) {
      put_le(static_cast<std::uint32_t>(value));
    } else if constexpr (std::same_as<T, std::string> || std::same_as<T, std::vector<std::uint8_t>>) {
      put_le(static_cast<std::uint64_t>(value.size()));
      if (!value.empty()) std::memcpy(at_, value.data(), value.size());
      at_ += value.size();
    } else if constexpr (is_vector<T>) {
      put_le(static_cast<std::uint64_t>(value.size()));
      for (const auto& element : value) put(element);
    } else if constexpr (is_optional<T>) {
      *at_++ = value ? 1 : 0;
      if (value) put(*value);
    } else if constexpr (std::same_as<T, std::array<std::uint16_t, 4>>) {
      for (auto v : value) put_le(v);
    } else if constexpr (is_variant<T>) {
      put_le(static_cast<std::uint32_t>(value.index()));
      std::visit([&](const auto& alternative) { put(alternative); }, value);
    } else {
      static_assert(Record<T>, "type has no wire encoding");
      std::apply([&](const auto&... field) { (put(field), ...); }, value.fields());
    }
  }

 private:
  template <std::unsigned_integral U>
  void put_le(U v) {
    for (std::size_t i = 0; i < sizeof(U); ++i) *at_++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void put_le(std::int32_t v) { put_le(static_cast<std::uint32_t>(v)); }

  std::uint8_t* at_;
};

inline std::unexpected<IoError> fail(std::string text) {
  return std::unexpected(to_io_error(CodecError{std::move(text)}));
}
inline std::unexpected<IoError> end_of_input() { return fail("io error: unexpected end of file"); }

// A cursor over one body; every read checks the bytes are there first.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input)
      : at_(input.data()), end_(input.data() + input.size()) {}
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - at_); }

  template <class T>
  Result<void> get(T& out) {
    if constexpr (std::same_as<T, bool>) {
      std::uint8_t b = 0;
      if (auto r = get_le(b); !r) return r;
      if (b > 1) return fail(textfmt::format("invalid u8 while decoding bool, expected 0 or 1, found {}", b));
      out = b == 1;
      return {};
    } else if constexpr (std::same_as<T, float>) {
      std::uint32_t bits = 0;
      if (auto r = get_le(bits); !r) return r;
      out = std::bit_cast<float>(bits);
      return {};
    } else if constexpr (std::same_as<T, std::int32_t>) {
      std::uint32_t bits = 0;
      if (auto r = get_le(bits); !r) return r;
      out = static_cast<std::int32_t>(bits);
      return {};
    } else if constexpr (Scalar<T>) {
      return get_le(out);
    } else if constexpr (WireEnum<T>) {
      std::uint32_t index = 0;
      if (auto r = get_le(index); !r) return r;
      const std::uint32_t count = wire_variant_count(T{});
      if (index >= count) return bad_index(index, count);
      out = static_cast<T>(index);
      return {};
    } else if constexpr (std::same_as<T, std::string>) {
      std::uint64_t length = 0;
      if (auto r = get_le(length); !r) return r;
      if (length > remaining()) return end_of_input();
      std::span<const std::uint8_t> bytes(at_, static_cast<std::size_t>(length));
      if (auto fault = utf8_fault(bytes)) return fail("string is not valid utf8: " + *fault);
      out.assign(reinterpret_cast<const char*>(at_), bytes.size());
      at_ += bytes.size();
      return {};
    } else if constexpr (std::same_as<T, std::vector<std::uint8_t>>) {
      // Everything announced must be in this body, so the copy is bounded by the input.
      std::uint64_t count = 0;
      if (auto r = get_le(count); !r) return r;
      if (count > remaining()) return end_of_input();
      out.assign(at_, at_ + count);
      at_ += count;
      return {};
    } else if constexpr (is_vector<T>) {
      using Element = typename T::value_type;
      std::uint64_t count = 0;
      if (auto r = get_le(count); !r) return r;
      out.clear();
      // A small body that announces a long list costs no more than the body could hold.
      const std::uint64_t fits = remaining() / std::max<std::size_t>(min_size<Element>(), 1);
      const std::uint64_t most = MAX_RESERVE_BYTES / sizeof(Element);
      out.reserve(static_cast<std::size_t>(std::min({count, fits, most})));
      for (std::uint64_t i = 0; i < count; ++i) {
        Element element{};
        if (auto r = get(element); !r) return r;
        out.push_back(std::move(element));
      }
      return {};
    } else if constexpr (is_optional<T>) {
      std::uint8_t tag = 0;
      if (auto r = get_le(tag); !r) return r;
      if (tag == 0) {
        out.reset();
        return {};
      }
      if (tag != 1) return fail(textfmt::format("tag for enum is not valid, found {}", tag));
      typename T::value_type value{};
      if (auto r = get(value); !r) return r;
      out = std::move(value);
      return {};
    } else if constexpr (std::same_as<T, std::array<std::uint16_t, 4>>) {
      for (auto& v : out)
        if (auto r = get_le(v); !r) return r;
      return {};
    } else if constexpr (is_variant<T>) {
      std::uint32_t index = 0;
      if (auto r = get_le(index); !r) return r;
      return get_alternative(out, index, std::make_index_sequence<std::variant_size_v<T>>{});
    } else {
      static_assert(Record<T>, "type has no wire encoding");
      return std::apply(
          [&](auto&... field) {
            Result<void> result;
            // Stops at the first failing field.
            (void)((result = get(field), result.has_value()) && ...);
            return result;
          },
          out.fields());
    }
  }

 private:
  template <std::unsigned_integral U>
  Result<void> get_le(U& out) {
    if (remaining() < sizeof(U)) return end_of_input();
    U v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>(at_[i]) << (8 * i));
    at_ += sizeof(U);
    out = v;
    return {};
  }

  static std::unexpected<IoError> bad_index(std::uint32_t index, std::size_t count) {
    return fail(
        textfmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index, count));
  }

  template <class V, std::size_t... I>
  Result<void> get_alternative(V& out, std::uint32_t index, std::index_sequence<I...>) {
    if (index >= sizeof...(I)) return bad_index(index, sizeof...(I));
    Result<void> result;
    (void)((index == I ? (result = get_into<I>(out), true) : false) || ...);
    return result;
  }

  template <std::size_t I, class V>
  Result<void> get_into(V& out) {
    std::variant_alternative_t<I, V> alternative{};
    if (auto r = get(alternative); !r) return r;
    out.template emplace<I>(std::move(alternative));
    return {};
  }

  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

// The whole body in one allocation of exactly its size.
template <class T>
std::vector<std::uint8_t> encode(const T& value) {
  std::vector<std::uint8_t> out(size_of(value));
  Writer(out.data()).put(value);
  return out;
}

template <class T>
Result<T> decode(std::span<const std::uint8_t> body) {
  T value{};
  Reader reader(body);
  if (auto r = reader.get(value); !r) return std::unexpected(std::move(r.error()));
  return value;
}

}  // namespace codec
}  // namespace wire
