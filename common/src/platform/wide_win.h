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
// The system's own words for an error code (GetLastError, Winsock, HRESULT), without the line
// break they end with; empty when the system has none.
std::string system_message(unsigned long code);
}  // namespace wide
