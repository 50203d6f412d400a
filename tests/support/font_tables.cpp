#include "font_tables.h"

namespace font_tables {

std::uint32_t get(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

void put(std::string& out, std::uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((std::uint64_t{value} >> (8 * i)) & 0xFF);
}

Tables of(const std::string& font) {
  Tables tables;
  for (std::uint32_t i = 0; i < get(font, 4, 2); ++i) {
    const std::size_t record = 12 + i * 16;
    tables.emplace_back(font.substr(record, 4),
                        font.substr(get(font, record + 8, 4), get(font, record + 12, 4)));
  }
  return tables;
}

std::string collection(const std::vector<Tables>& faces) {
  std::uint32_t at = 12 + 4 * static_cast<std::uint32_t>(faces.size());
  std::string head = "ttcf", directories, data;
  put(head, 0x00010000, 4);
  put(head, static_cast<std::uint32_t>(faces.size()), 4);
  for (const Tables& face : faces) {
    put(head, at, 4);
    at += 12 + 16 * static_cast<std::uint32_t>(face.size());
  }
  for (const Tables& face : faces) {
    put(directories, 0x00010000, 4);
    put(directories, static_cast<std::uint32_t>(face.size()), 2);
    put(directories, 0, 6);
    for (const auto& [tag, bytes] : face) {
      directories += tag;
      put(directories, 0, 4);
      put(directories, at + static_cast<std::uint32_t>(data.size()), 4);
      put(directories, static_cast<std::uint32_t>(bytes.size()), 4);
      data += bytes;
      data.resize((data.size() + 3) / 4 * 4, '\0');
    }
  }
  return head + directories + data;
}

std::uint32_t directory_of(std::string_view collection, std::size_t index) {
  return get(collection, 12 + 4 * index, 4);
}

}  // namespace font_tables
