// The native build's case mapping: Latin-1, Latin Extended-A, Greek and Cyrillic, which the
// portable tests use. Other characters stay as they are.
#include "platform/casemap.h"
#include "text/textutil.h"

namespace casemap {
namespace {

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Latin Extended-A pairs each capital with the small letter after it, in two runs of opposite
// parity; U+0130 and U+0131 (the dotted capital and the dotless small i) pair with plain I and i.
bool extended_a_capital(char32_t c) {
  return (in(c, 0x100, 0x12F) && c % 2 == 0) || (in(c, 0x132, 0x137) && c % 2 == 0) ||
         (in(c, 0x139, 0x148) && c % 2 == 1) || (in(c, 0x14A, 0x177) && c % 2 == 0) ||
         (in(c, 0x179, 0x17E) && c % 2 == 1);
}
bool extended_a_small(char32_t c) { return c > 0x100 && extended_a_capital(c - 1); }

char32_t upper(char32_t c) {
  if (in(c, U'a', U'z') || (in(c, 0xE0, 0xFE) && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;
  if (c == 0x131) return U'I';
  if (c == 0x17F) return U'S';
  if (extended_a_small(c)) return c - 1;
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (in(c, 0x3B1, 0x3CB)) return c - 0x20;
  if (c == 0x3AC) return 0x386;
  if (in(c, 0x3AD, 0x3AF)) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (in(c, 0x3CD, 0x3CE)) return c - 0x3F;
  if (in(c, 0x430, 0x44F)) return c - 0x20;
  if (in(c, 0x450, 0x45F)) return c - 0x50;
  return c;
}

char32_t lower(char32_t c) {
  if (in(c, U'A', U'Z') || (in(c, 0xC0, 0xDE) && c != 0xD7)) return c + 0x20;
  if (c == 0x178) return 0xFF;
  if (c == 0x130) return U'i';
  if (extended_a_capital(c)) return c + 1;
  if (in(c, 0x391, 0x3AB) && c != 0x3A2) return c + 0x20;
  if (c == 0x386) return 0x3AC;
  if (in(c, 0x388, 0x38A)) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (in(c, 0x38E, 0x38F)) return c + 0x3F;
  if (in(c, 0x410, 0x42F)) return c + 0x20;
  if (in(c, 0x400, 0x40F)) return c + 0x50;
  return c;
}

std::string map(std::string_view text, char32_t (*mapping)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = textutil::decode_utf8(text, at);
    const char32_t mapped = c.code == textutil::INVALID_CHAR ? c.code : mapping(c.code);
    if (mapped == c.code)
      out.append(text.substr(at, c.length));
    else
      textutil::append_utf8(out, mapped);
    at += c.length;
  }
  return out;
}

}  // namespace

std::string system_upper(std::string_view text) { return map(text, upper); }
std::string system_lower(std::string_view text) { return map(text, lower); }

}  // namespace casemap
