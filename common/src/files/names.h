#pragma once
// File names from a viewer made safe to create, unique names in a folder, and sizes for people.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace files {

// What a name becomes when nothing usable is left of it.
inline constexpr std::string_view PLACEHOLDER_NAME = "file";

// The character itself, or '_' for one a file name may not hold: controls (U+0000 to U+001F,
// U+007F to U+009F) and < > : " / \ | ? *.
char32_t map_name_char(char32_t c);

// A name that creates a file inside the folder it is joined to: the last component of name (after
// the last / or \), each character mapped, blanks and dots trimmed at both ends, "file" when
// nothing is left, and '_' in front of a name Windows takes for a device.
std::string sanitize_name(std::string_view name);

// True for the names Windows opens as devices wherever they stand: CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9, COM and LPT with a superscript 1, 2 or 3, CONIN$ and CONOUT$, in any letter
// case, alone or before a dot (and blanks).
bool is_device_name(std::string_view name);

// "1023 B", "1.0 KB", "1.5 MB": divided by 1024 until below it, up to TB.
std::string format_size(std::uint64_t bytes);

// The answer to a path from a viewer that holds U+0000: the system would read it only up to there.
// A file name needs none: sanitize_name makes the NUL a '_'.
inline constexpr std::string_view NUL_IN_PATH = "a path with a NUL character (U+0000) can't be used";

// How many numbered names unique_path tries before it gives up.
inline constexpr std::uint64_t MAX_NAME_TRIES = 10000;

bool holds_nul(std::string_view text);

// folder joined with name when nothing has that name there; otherwise the first free
// "{stem} ({n}){extension}" for n = 1, 2, ... MAX_NAME_TRIES (the extension from the last dot,
// unless that dot starts the name); none when all are taken. A link, even a broken one, counts as
// taken.
std::optional<std::string> unique_path(std::string_view folder, std::string_view name);

}  // namespace files
