/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, each made twice: once for the
 * length, once to fill a buffer of exactly that size. to_utf8 and to_utf8_strict share one
 * converter and differ only in the flag that makes an unpaired surrogate fail. system_message
 * renders an error code through FormatMessageW, then the same conversion.
 */
#include <windows.h>

#include "platform/wide_win.h"

namespace wide {

std::wstring to_utf16(std::string_view text) {
  // The Win32 call takes a zero length as an error, so empty text returns here.
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

static std::optional<std::string> convert(std::wstring_view text, DWORD flags) {
  if (text.empty()) return std::string();
  int length = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
  // With WC_ERR_INVALID_CHARS an unpaired surrogate makes the count 0, which becomes none; to_utf8
  // turns that into an empty string.
  if (length <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                      nullptr);
  return out;
}

std::string to_utf8(std::wstring_view text) { return convert(text, 0).value_or(std::string()); }

std::optional<std::string> to_utf8_strict(std::wstring_view text) {
  return convert(text, WC_ERR_INVALID_CHARS);
}

std::string system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // The system allocated the buffer; LocalFree below releases it only after the text has been
  // copied out as UTF-8.
  std::wstring_view view = length > 0 && buffer ? std::wstring_view(buffer, length) : std::wstring_view();
  while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' '))
    view.remove_suffix(1);
  std::string text = to_utf8(view);
  if (buffer) LocalFree(buffer);
  return text;
}

}  // namespace wide
