#include <windows.h>

#include "platform/casemap.h"
#include "platform/wide_win.h"

namespace casemap {
namespace {

// The invariant locale maps the same way whatever language the user chose (no Turkish dotless i
// for "i"); linguistic casing is the Unicode mapping, not the file system's narrower table.
std::string map(std::string_view text, DWORD how) {
  if (text.empty()) return {};
  const std::wstring wide = wide::to_utf16(text);
  const DWORD flags = how | LCMAP_LINGUISTIC_CASING;
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr, 0);
  if (length <= 0) return std::string(text);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  const int written = LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), static_cast<int>(wide.size()),
                                    out.data(), length, nullptr, nullptr, 0);
  if (written <= 0) return std::string(text);
  out.resize(static_cast<std::size_t>(written));
  return wide::to_utf8(out);
}

}  // namespace

std::string system_upper(std::string_view text) { return map(text, LCMAP_UPPERCASE); }
std::string system_lower(std::string_view text) { return map(text, LCMAP_LOWERCASE); }

}  // namespace casemap
