#pragma once
// The system's simple case mapping: each character of valid UTF-8 text to its upper- or lower-case
// form, one for one. Windows asks the system (the invariant locale's linguistic casing); the native
// build has a table of the common scripts for the portable tests.
#include <string>
#include <string_view>

namespace casemap {
std::string system_upper(std::string_view text);
std::string system_lower(std::string_view text);
}  // namespace casemap
