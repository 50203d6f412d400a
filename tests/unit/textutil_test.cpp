/*
 * Tests the text helpers through tables of rows: clean_text, printable_prefix, the machine-name
 * choice, byte grouping, character counting, local time of day, chat lines, hex strings and
 * log_safe. From the rows, clean_text filters control and invalid bytes, trims Unicode white space
 * and cuts to 2000 characters, returning nullopt when nothing but white space is left. log_safe
 * escapes anything that could break a log entry or reorder it on screen, and cuts to LOG_TEXT_MAX
 * characters with a note of the original byte size. Each loop streams the row's label, so a
 * failure names its row.
 */
#include "text/textutil.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/system_text.h"

namespace {

// Builds the long inputs for the cut rows; a count of 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// The rows show the order of steps. "abc \x07" keeps its blank because trimming happens while the
// bell still shields the space, and filtering removes the bell afterwards. "\x07 \x07" becomes
// nullopt because what is left after filtering is only white space. Tab, CR, C1 controls, DEL and
// invalid bytes are dropped, but line feeds are kept except where they are trimmed from the ends.
TEST(CleanText, TrimsFiltersAndCuts) {
  // The text is 6000 bytes but 3000 characters, so the cut to 2000 é proves the limit counts
  // characters.
  const std::string e_acute = "\xC3\xA9";  // two bytes, one character
  struct Row {
    const char* what;
    std::string input;
    std::optional<std::string> expected;
  } rows[] = {
      {"blanks around a word", "  word  ", "word"},
      {"tab inside is a control character", "a\tb", "ab"},
      {"carriage return dropped, line feed kept", "one\r\ntwo", "one\ntwo"},
      {"only control characters", "\x01\x02\x07\x1b", std::nullopt},
      {"empty", "", std::nullopt},
      {"only white space", " \t\r\n ", std::nullopt},
      {"white space left after filtering", "\x07 \x07", std::nullopt},
      {"blank exposed by removing a bell stays", "abc \x07", "abc "},
      {"C1 controls and DEL dropped",
       "a\x7F"
       "b\xC2\x80"
       "c\xC2\x9F"
       "d",
       "abcd"},
      {"U+00A0 is printable",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"Unicode white space trimmed", "\xE3\x80\x80\xC2\x85 hi\xE2\x80\xA8\xC2\xA0", "hi"},
      {"invalid bytes dropped",
       "a\xFF\xC3"
       "b\xED\xA0\x80"
       "c",
       "abc"},
      {"characters, not bytes, are counted", repeat(e_acute, 3000), repeat(e_acute, 2000)},
      {"line feeds count as kept", repeat("\n", 10) + "x", "x"},
  };
  for (const auto& row : rows) EXPECT_EQ(textutil::clean_text(row.input), row.expected) << row.what;
}

// The input is 1999 a's, a blank and b, which is 2001 characters. The cut to 2000 ends on the
// blank, and that blank stays because trimming is not repeated after the cut.
TEST(CleanText, CutMayExposeTrailingBlank) {
  auto input = repeat("a", 1999) + " b";
  EXPECT_EQ(textutil::clean_text(input), repeat("a", 1999) + " ");
}

// From the rows: control characters are skipped and not counted, so "ab\x01cd" with n = 3 gives
// "abc". Leading blanks are kept. A three-byte € counts as one character, and n = 5 on a single
// four-byte emoji returns it whole. A truncated sequence yields nothing.
TEST(PrintablePrefix, KeepsTheFirstNPrintableCharacters) {
  struct Row {
    std::string input;
    std::size_t n;
    std::string expected;
  } rows[] = {
      {"ab\x01"
       "cd",
       3, "abc"},
      {"  a", 2, "  "},  // no trimming here
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
      {"abc", 0, ""},
      {"\xF0\x9F\x98\x80", 5, "\xF0\x9F\x98\x80"},
      {"\xE2\x82", 5, ""},  // truncated sequence
  };
  for (const auto& row : rows) EXPECT_EQ(textutil::printable_prefix(row.input, row.n), row.expected);
}

// The computer name wins when it is not blank and is used untrimmed, for example " PC-1 ". A blank
// computer name jumps straight to the file, passing over even a usable host name. The host name is
// used only when the computer name is absent and the host name is not empty. The file is trimmed,
// and "Viewer" is the last resort.
TEST(MachineName, PicksTheFirstUsableSource) {
  using O = std::optional<std::string>;
  struct Row {
    const char* what;
    O computername, hostname, file;
    std::string expected;
  } rows[] = {
      {"computer name first", "PC-1", "box", "filehost", "PC-1"},
      {"taken as it is, untrimmed", " PC-1 ", std::nullopt, std::nullopt, " PC-1 "},
      {"host name when computer name absent", std::nullopt, "box", "filehost", "box"},
      {"blank computer name skips host name", "  ", "box", "filehost\n", "filehost"},
      {"file trimmed", std::nullopt, std::nullopt, "  filehost\n", "filehost"},
      {"blank file", std::nullopt, "", "\n", "Viewer"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, "Viewer"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(textutil::pick_machine_name(row.computername, row.hostname, row.file), row.expected)
        << row.what;
  // On the real system the "Viewer" fallback means the result is never empty.
  EXPECT_FALSE(textutil::machine_name().empty());
}

// Pieces are three bytes long, not three characters. A piece that splits a character comes out
// empty, but its separator stays, so two broken pieces give a single blank. "1é" is three whole
// bytes and is kept.
TEST(GroupInThrees, JoinsPiecesOfThreeBytes) {
  struct Row {
    std::string input, expected;
  } rows[] = {
      {"123456789", "123 456 789"},
      {"12345", "123 45"},
      {"", ""},
      {"1", "1"},
      {"\xC3\xA9\xC3\xA9", " "},  // both pieces split a character
      {"1\xC3\xA9"
       "456",
       "1\xC3\xA9 456"},
  };
  for (const auto& row : rows) EXPECT_EQ(textutil::group_in_threes(row.input), row.expected) << row.input;
}

// Each invalid or stray byte counts as one character, so "a\xFF\xC3" gives 3. single_char returns
// the code point only when the text is exactly one valid character; a surrogate's encoding counts
// as invalid.
TEST(Characters, CountAndSingleCharacter) {
  EXPECT_EQ(textutil::count_chars(""), 0u);
  EXPECT_EQ(textutil::count_chars("ab\xC3\xA9\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(textutil::count_chars("a\xFF\xC3"), 3u);  // each broken byte counts once

  EXPECT_EQ(textutil::single_char("a"), U'a');
  EXPECT_EQ(textutil::single_char("\xF0\x9F\x98\x80"), U'\U0001F600');
  for (const char* text : {"", "ab", "\xC3", "\xFF", "\xC3\xA9!", "\xED\xA0\x80"}) {
    EXPECT_EQ(textutil::single_char(text), std::nullopt) << text;
  }
}

// Local time is utc − bias × 60. For example, 23:00 with bias −120 gives 01:00 the next day. {0,
// 60} gives −3600, which must wrap to 82800 (23:00), and {59, 1} gives −1, which wraps to 86399
// (23:59); both need a non-negative remainder.
TEST(TimeOfDay, LocalHoursAndMinutes) {
  constexpr std::int64_t DAY = 86'400;
  struct Row {
    std::int64_t utc;
    std::int64_t bias;
    const char* expected;
  } rows[] = {
      {9 * 3600 + 5 * 60 + 59, 0, "09:05"},  // seconds are not shown
      {19'000 * DAY + 23 * 3600 + 59 * 60, 0, "23:59"},
      {19'000 * DAY + 23 * 3600, -120, "01:00"},  // UTC+2 crosses midnight forwards
      {19'000 * DAY + 30 * 60, 300, "19:30"},     // UTC-5 crosses midnight backwards
      {0, 60, "23:00"},                           // negative remainder
      {0, -330, "05:30"},
      {59, 1, "23:59"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(textutil::time_of_day(row.utc, row.bias), row.expected) << row.utc << " " << row.bias;
}

// The time comes from the real clock, so only its HH:MM shape and ranges can be checked.
TEST(ChatLine, TakesFieldsAsGivenAndStampsTheTime) {
  auto line = textutil::chat_line("host", "hi", true);
  EXPECT_EQ(line.from, "host");
  EXPECT_EQ(line.text, "hi");
  EXPECT_TRUE(line.mine);
  ASSERT_EQ(line.time.size(), 5u);
  EXPECT_EQ(line.time[2], ':');
  EXPECT_LT(std::stoi(line.time.substr(0, 2)), 24);
  EXPECT_LT(std::stoi(line.time.substr(3, 2)), 60);
}

// Each byte becomes two lower-case hex digits, so 32 random bytes give 64 characters. Two draws of
// 32 bytes matching by chance is negligible, so the inequality check is stable.
TEST(Hex, ToHexAndRandomHex) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(textutil::to_hex(bytes), "000fa5ff");
  EXPECT_EQ(textutil::to_hex({}), "");
  auto a = textutil::random_hex(32);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, textutil::random_hex(32));
  EXPECT_EQ(textutil::random_hex(0), "");
}

// \n, \r and \t become backslash letters. Other C0 controls, DEL and invalid bytes become
// lower-case \xNN. Line and paragraph separators, C1 controls, direction marks, embeddings,
// isolates and the Arabic letter mark are written byte by byte as \xNN, so they cannot start a new
// line or turn the text around. The code points right next to them in the last row stay as they
// are.
TEST(LogSafe, EscapesWhatCouldForgeALine) {
  struct Row {
    const char* what;
    std::string input;
    std::string expected;
  } rows[] = {
      {"plain text unchanged", "C:\\Users\\ann\\report.txt", "C:\\Users\\ann\\report.txt"},
      {"a forged second line", "a.txt\n[2026-01-01] INFO  [main] fake",
       "a.txt\\n[2026-01-01] INFO  [main] fake"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"other controls and DEL as hex", std::string("a\x00", 2) + "\x1b\x7f", "a\\x00\\x1b\\x7f"},
      {"invalid UTF-8 bytes as hex", "a\xFF\xC3", "a\\xff\\xc3"},
      {"a surrogate's encoding is invalid", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"non-ASCII letters stay", "\xC3\xA9\xE2\x80\xA6", "\xC3\xA9\xE2\x80\xA6"},
      // Where an editor may break a line or turn it around: each byte as hex, as invalid ones.
      {"a device name with a line separator", "mic\u2028[2026-01-01 00:00:00.000 UTC] CRASH forged",
       "mic\\xe2\\x80\\xa8[2026-01-01 00:00:00.000 UTC] CRASH forged"},
      {"a device name turned around", "mic\u202Edeggol", "mic\\xe2\\x80\\xaedeggol"},
      {"next line and the other C1 controls", "a\u0085b\u0080\u009F", "a\\xc2\\x85b\\xc2\\x80\\xc2\\x9f"},
      {"paragraph separator", "a\u2029b", "a\\xe2\\x80\\xa9b"},
      {"direction marks and embeddings", "\u200E\u200F\u202A\u202B\u202C\u202D",
       "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac"
       "\\xe2\\x80\\xad"},
      {"isolates", "\u2066\u2067\u2068\u2069",
       "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9"},
      {"the Arabic letter mark", "a\u061Cb", "a\\xd8\\x9cb"},
      {"their neighbours stay", "\u200D\u2027\u202F\u2065\u206A\u00A0\u061B\u061D",
       "\u200D\u2027\u202F\u2065\u206A\u00A0\u061B\u061D"},
  };
  for (const auto& row : rows) EXPECT_EQ(textutil::log_safe(row.input), row.expected) << row.what;
}

// The limit counts characters of the input, and an escape such as \n counts as the one character
// it replaces. The note reports the input's byte count, for example 2 × max + 1 for max é plus b,
// and 1 << 20 = 1048576 for the megabyte row.
TEST(LogSafe, CutsALongTextAndSaysSo) {
  const std::size_t max = textutil::LOG_TEXT_MAX;
  const std::string e_acute = "\xC3\xA9";
  std::string two_byte_letters;
  // Exactly max characters but 2 × max bytes, so the cut falls after the letters and before the b.
  for (std::size_t i = 0; i < max; ++i) two_byte_letters += e_acute;
  struct Row {
    const char* what;
    std::string input;
    std::string expected;
  } rows[] = {
      {"at the limit: whole", std::string(max, 'a'), std::string(max, 'a')},
      {"one beyond: cut and marked", std::string(max + 1, 'a'),
       std::string(max, 'a') + "\u2026 (cut from " + std::to_string(max + 1) + " bytes)"},
      {"characters, not bytes", two_byte_letters + "b",
       two_byte_letters + "\u2026 (cut from " + std::to_string(2 * max + 1) + " bytes)"},
      {"escapes count as the one character they stand for", std::string(max, '\n') + "x",
       [&] {
         std::string out;
         for (std::size_t i = 0; i < max; ++i) out += "\\n";
         return out + "\u2026 (cut from " + std::to_string(max + 1) + " bytes)";
       }()},
      {"a megabyte stays a short line", std::string(1 << 20, 'z'),
       std::string(max, 'z') + "\u2026 (cut from 1048576 bytes)"},
  };
  for (const auto& row : rows) EXPECT_EQ(textutil::log_safe(row.input), row.expected) << row.what;
}

}  // namespace

