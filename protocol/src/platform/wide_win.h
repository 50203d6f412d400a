#pragma once
// UTF-8 inside, UTF-16 only at the Win32 boundary: the one pair of conversions.
#include <optional>
#include <string>
#include <string_view>

namespace wide {
std::wstring to_utf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);
// None when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view text);
}  // namespace wide
