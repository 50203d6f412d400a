/*
 * Checks the name helpers: sanitize_name reduces a name from the other side to one last component
 * fit to create, map_name_char replaces single characters, format_size writes byte counts, and
 * unique_path picks a free numbered name in a folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/names.h"
#include "testenv.h"

namespace {

// Both kinds of separator and drive or share prefixes are cut away, while "C:x" only has its colon
// replaced. Ends are trimmed of spaces and dots. Anything left empty becomes "file". Device names
// get a leading underscore even with an extension or a trailing space, and the multibyte-digit
// rows check which digits count.
TEST(SanitizeName, KeepsOnlyASafeLastComponent) {
  struct Row {
    const char* input;
    const char* expected;
  } rows[] = {
      {"../../evil.exe", "evil.exe"},
      {"..\\..\\x", "x"},
      {"C:\\x", "x"},
      {"C:x", "C_x"},
      {"\\\\server\\share\\x", "x"},
      {"\\\\?\\C:\\Windows\\x.dll", "x.dll"},
      {"a:b?.txt", "a_b_.txt"},
      {"report.txt:hidden:$DATA", "report.txt_hidden_$DATA"},
      {"<>\"|*", "_____"},
      {"  report.  ", "report"},
      {"name. . ", "name"},
      {" .hidden", "hidden"},
      {"a\tb\x7f"
       "c\xC2\x85"
       "d",
       "a_b_c_d"},
      {"bad\xFF"
       "byte",
       "bad_byte"},
      {"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
      {"folder/", "file"},
      {"...", "file"},
      {"", "file"},
      {" . . ", "file"},
      {". .", "file"},
      {"\xE3\x80\x80.", "file"},
      {"..", "file"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Nul", "_Nul"},
      {"aux.tar.gz", "_aux.tar.gz"},
      {"PRN ", "_PRN"},
      {"CON .txt", "_CON .txt"},
      {"com1", "_com1"},
      {"COM9.log", "_COM9.log"},
      {"lPt5", "_lPt5"},
      {"CONIN$", "_CONIN$"},
      {"conout$.txt", "_conout$.txt"},
      {"dir\\CON", "_CON"},
      {"COM\xC2\xB9", "_COM\xC2\xB9"},
      {"com\xC2\xB2.txt", "_com\xC2\xB2.txt"},
      {"LPT\xC2\xB3", "_LPT\xC2\xB3"},
      {"Lpt\xC2\xB9 .log", "_Lpt\xC2\xB9 .log"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"COM\xE2\x81\xB4", "COM\xE2\x81\xB4"},  // a superscript 4 is no device
      {"COM\xC2\xB9\xC2\xB9", "COM\xC2\xB9\xC2\xB9"},
      {"AUX\xC2\xB9", "AUX\xC2\xB9"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"xcon", "xcon"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(files::sanitize_name(row.input), row.expected) << "input: " << row.input;
  }
}

// Each forbidden ASCII character and the ends of the C0, DEL and C1 control ranges become '_'.
// Printable characters, non-ASCII ones included, pass unchanged.
TEST(SanitizeName, MapsEachForbiddenCharacterAlone) {
  for (char32_t c :
       {U'<', U'>', U':', U'"', U'/', U'\\', U'|', U'?', U'*', U'\0', U'\x1f', U'\x7f', U'\x9f'}) {
    EXPECT_EQ(files::map_name_char(c), U'_') << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U' ', U'.', U'$', U'\xa0', U'\xe9', U'\x4e2d'}) {
    EXPECT_EQ(files::map_name_char(c), c) << static_cast<unsigned>(c);
  }
}

// Under 1024 bytes are whole bytes, then one decimal in KB up to TB. TB is the largest unit, so
// 2^64-1 bytes is 2^64/2^40 = 16777216.0 TB.
TEST(FormatSize, BytesThenOneDecimalUpToTerabytes) {
  struct Row {
    std::uint64_t bytes;
    const char* expected;
  } rows[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048576, "1.0 MB"},
      {5ull << 30, "5.0 GB"},
      {1ull << 40, "1.0 TB"},
      {1ull << 50, "1024.0 TB"},
      {~0ull, "16777216.0 TB"},
  };
  for (const auto& row : rows) EXPECT_EQ(files::format_size(row.bytes), row.expected) << row.bytes;
}

TEST(UniquePath, NumbersANameThatIsTaken) {
  testenv::TempFolder folder;
  // Taken names cover a double extension, a leading dot, no extension, a trailing dot, and an
  // already numbered "a (1).txt".
  for (const char* name : {"a.txt", "a (1).txt", "archive.tar.gz", ".profile", "noext", "x."}) {
    testenv::write_bytes(folder.path() / testenv::from_utf8(name), "taken");
  }
  auto in_folder = [&](const char* name) { return testenv::utf8(folder.path() / testenv::from_utf8(name)); };
  struct Row {
    const char* name;
    const char* expected;
  } rows[] = {
      {"free.txt", "free.txt"},     {"a.txt", "a (2).txt"}, {"archive.tar.gz", "archive.tar (1).gz"},
      {".profile", ".profile (1)"}, {"noext", "noext (1)"}, {"x.", "x (1)."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(files::unique_path(folder.utf8(), row.name), in_folder(row.expected)) << row.name;
  }
}

TEST(UniquePath, GivesUpWhenEveryNumberedNameIsTaken) {
  testenv::TempFolder folder;
  // The system reads the folder only up to the NUL, so every name inside it is the folder itself.
  const std::string read_short = folder.utf8() + std::string(1, '\0');
  // With every numbered candidate existing, unique_path returns nullopt rather than a taken path.
  EXPECT_EQ(files::unique_path(read_short, "a.txt"), std::nullopt);
}

}  // namespace
