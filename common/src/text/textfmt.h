#pragma once
// "{}" substitution for the system's fixed texts (GCC 12 has no std::format). Each "{}" takes the
// next argument; widths and precisions are written by the callers that need them.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace textfmt {

inline void append(std::string& out, std::string_view v) { out.append(v); }
inline void append(std::string& out, const char* v) { out.append(v); }
inline void append(std::string& out, const std::string& v) { out.append(v); }
inline void append(std::string& out, char v) { out.push_back(v); }
inline void append(std::string& out, bool v) { out.append(v ? "true" : "false"); }
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void append(std::string& out, T v) {
  out.append(std::to_string(v));
}

namespace detail {
inline void format_rest(std::string& out, std::string_view pattern) { out.append(pattern); }

template <class First, class... Rest>
void format_rest(std::string& out, std::string_view pattern, const First& first, const Rest&... rest) {
  auto at = pattern.find("{}");
  if (at == std::string_view::npos) {
    out.append(pattern);
    return;
  }
  out.append(pattern.substr(0, at));
  append(out, first);
  format_rest(out, pattern.substr(at + 2), rest...);
}
}  // namespace detail

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  detail::format_rest(out, pattern, args...);
  return out;
}

}  // namespace textfmt
