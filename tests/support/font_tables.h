#pragma once
// Font files taken apart into their tables and put together again as a collection ('ttcf'), for
// the tests of the font readers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace font_tables {

using Tables = std::vector<std::pair<std::string, std::string>>;  // tag, bytes

// Big-endian numbers, as font files hold them.
std::uint32_t get(std::string_view bytes, std::size_t at, int width);
void put(std::string& out, std::uint32_t value, int width);

// A single font's tables, in the order of its directory.
Tables of(const std::string& font);

// The header, every face's directory, then all their tables, each on a four-byte boundary.
std::string collection(const std::vector<Tables>& faces);

// Where face `index` of a collection has its table directory.
std::uint32_t directory_of(std::string_view collection, std::size_t index);

}  // namespace font_tables
