#include "platform/textcase.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/casemap.h"
#include "text/textutil.h"

namespace textcase {
namespace {

struct Expansion {
  char32_t from;
  std::u32string_view to;
};

// Every unconditional upper-case form that is longer than its character, apart from the Greek
// letters with iota below (U+1F80 to U+1FAF, made by rule below); sorted by character.
constexpr Expansion EXPANSIONS[] = {
    {0x00DF, U"SS"}, {0x0149, U"\u02BCN"}, {0x01F0, U"J\u030C"},
    {0x0390, U"\u0399\u0308\u0301"}, {0x03B0, U"\u03A5\u0308\u0301"}, {0x0587, U"\u0535\u0552"},
    {0x1E96, U"H\u0331"}, {0x1E97, U"T\u0308"}, {0x1E98, U"W\u030A"},
    {0x1E99, U"Y\u030A"}, {0x1E9A, U"A\u02BE"}, {0x1F50, U"\u03A5\u0313"},
    {0x1F52, U"\u03A5\u0313\u0300"}, {0x1F54, U"\u03A5\u0313\u0301"}, {0x1F56, U"\u03A5\u0313\u0342"},
    {0x1FB2, U"\u1FBA\u0399"}, {0x1FB3, U"\u0391\u0399"}, {0x1FB4, U"\u0386\u0399"},
    {0x1FB6, U"\u0391\u0342"}, {0x1FB7, U"\u0391\u0342\u0399"}, {0x1FBC, U"\u0391\u0399"},
    {0x1FC2, U"\u1FCA\u0399"}, {0x1FC3, U"\u0397\u0399"}, {0x1FC4, U"\u0389\u0399"},
    {0x1FC6, U"\u0397\u0342"}, {0x1FC7, U"\u0397\u0342\u0399"}, {0x1FCC, U"\u0397\u0399"},
    {0x1FD2, U"\u0399\u0308\u0300"}, {0x1FD3, U"\u0399\u0308\u0301"}, {0x1FD6, U"\u0399\u0342"},
    {0x1FD7, U"\u0399\u0308\u0342"}, {0x1FE2, U"\u03A5\u0308\u0300"}, {0x1FE3, U"\u03A5\u0308\u0301"},
    {0x1FE4, U"\u03A1\u0313"}, {0x1FE6, U"\u03A5\u0342"}, {0x1FE7, U"\u03A5\u0308\u0342"},
    {0x1FF2, U"\u1FFA\u0399"}, {0x1FF3, U"\u03A9\u0399"}, {0x1FF4, U"\u038F\u0399"},
    {0x1FF6, U"\u03A9\u0342"}, {0x1FF7, U"\u03A9\u0342\u0399"}, {0x1FFC, U"\u03A9\u0399"},
    {0xFB00, U"FF"}, {0xFB01, U"FI"}, {0xFB02, U"FL"},
    {0xFB03, U"FFI"}, {0xFB04, U"FFL"}, {0xFB05, U"ST"},
    {0xFB06, U"ST"}, {0xFB13, U"\u0544\u0546"}, {0xFB14, U"\u0544\u0535"},
    {0xFB15, U"\u0544\u053B"}, {0xFB16, U"\u054E\u0546"}, {0xFB17, U"\u0544\u053D"},
};

// The longer upper-case form, or nothing. U+1F80 to U+1FAF give the letter without its iota below,
// in capital, then a capital iota.
std::u32string expansion(char32_t c) {
  if (c >= 0x1F80 && c <= 0x1FAF) {
    constexpr char32_t BASES[] = {0x1F08, 0x1F28, 0x1F68};
    return {static_cast<char32_t>(BASES[(c - 0x1F80) >> 4] + (c & 7)), 0x399};
  }
  const auto* found = std::lower_bound(std::begin(EXPANSIONS), std::end(EXPANSIONS), c,
                                       [](const Expansion& e, char32_t value) { return e.from < value; });
  if (found != std::end(EXPANSIONS) && found->from == c) return std::u32string(found->to);
  return {};
}

// Valid runs go to the system's mapping in one piece; invalid bytes stay, and with expand the
// characters of a longer upper-case form get that form.
std::string map(std::string_view text, std::string (*system)(std::string_view), bool expand) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = textutil::decode_utf8(text, at);
    const bool invalid = c.code == textutil::INVALID_CHAR;
    const std::u32string longer = invalid || !expand ? std::u32string() : expansion(c.code);
    if (invalid || !longer.empty()) {
      out += system(text.substr(run, at - run));
      if (invalid) out.append(text.substr(at, c.length));
      for (char32_t each : longer) textutil::append_utf8(out, each);
      run = at + c.length;
    }
    at += c.length;
  }
  out += system(text.substr(run));
  return out;
}

}  // namespace

std::string upper(std::string_view text) { return map(text, casemap::system_upper, true); }
std::string lower(std::string_view text) { return map(text, casemap::system_lower, false); }

}  // namespace textcase
