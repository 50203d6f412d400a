#pragma once
// Small text helpers whose results host and viewer rely on: cleaning of peer text, the grouped
// device ID and hexadecimal strings. Those that read the system (the host's chat name, chat lines,
// random hexadecimal) are in platform/system_text.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// One line of the chat panel.
struct ChatLine {
  std::string time;  // local "HH:MM" when the line was made
  std::string from;
  std::string text;
  bool mine = false;
  bool operator==(const ChatLine&) const = default;
};

namespace textutil {

// What decode_utf8 gives for a byte that starts no well-formed UTF-8 sequence.
inline constexpr char32_t INVALID_CHAR = 0xFFFFFFFF;

// One character of UTF-8 text: its code point and its length in bytes. A byte that starts no
// well-formed sequence (overlong, surrogate, cut short) is INVALID_CHAR of length 1.
struct Utf8Char {
  char32_t code;
  std::size_t length;
};
Utf8Char decode_utf8(std::string_view text, std::size_t at);
// Appends code, a Unicode scalar value, as UTF-8.
void append_utf8(std::string& out, std::uint32_t code);

// Longest text, in characters, that clean_text keeps.
inline constexpr std::size_t MAX_CLEAN_CHARS = 2000;

// Trims Unicode white space at both ends, keeps printable characters (line feed included) up to
// MAX_CLEAN_CHARS; none when nothing but white space is left. Bytes that are not valid UTF-8 are
// dropped like control characters.
std::optional<std::string> clean_text(std::string_view text);

// The first n printable characters of text (control characters other than line feed dropped).
std::string printable_prefix(std::string_view text, std::size_t n);

// Trims Unicode white space (the White_Space property) at both ends.
std::string_view trim(std::string_view text);

// True when text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The number of characters in text; a byte that is not valid UTF-8 counts as one.
std::size_t count_chars(std::string_view text);

// The one character that text is made of; none when it is empty, longer or not valid UTF-8.
std::optional<char32_t> single_char(std::string_view text);

// The choice of machine_name over already-read values; none stands for absent or unreadable.
std::string pick_machine_name(const std::optional<std::string>& computername,
                              const std::optional<std::string>& hostname,
                              const std::optional<std::string>& hostname_file);

// "123456789" -> "123 456 789"; a 3-byte piece that is not valid UTF-8 on its own becomes empty.
std::string group_in_threes(std::string_view text);

// "HH:MM" of a UTC time given a bias (minutes to add to local time to get UTC).
std::string time_of_day(std::int64_t utc_seconds, std::int64_t bias_minutes);

// Each byte as two lowercase hexadecimal digits.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Characters of an outside text that log_safe keeps: whatever a peer sends, its line stays short.
inline constexpr std::size_t LOG_TEXT_MAX = 300;

// Text from a peer made safe for one log line: characters below U+0020, U+007F to U+009F, the
// line and paragraph separators, the bidirectional controls and bytes that are not UTF-8 become \n,
// \r, \t or \xNN (one for each byte); everything else stays as it is. A peer cannot start a forged
// line, not even in an editor that breaks lines at U+2028, nor turn the rest of a line around. A
// text longer than LOG_TEXT_MAX characters (a byte that is not UTF-8 counts as one) is cut there and
// marked: "… (cut from {} bytes)" with its whole length.
std::string log_safe(std::string_view text);

}  // namespace textutil
