#pragma once
// Upper and lower case as people read it: the system's mapping of each character, and the full
// upper-case forms that are longer than the character (ß gives SS, ﬁ gives FI), which the system's
// one-for-one mapping leaves out.
#include <string>
#include <string_view>

namespace textcase {
// Bytes that are not valid UTF-8 stay as they are.
std::string upper(std::string_view text);
std::string lower(std::string_view text);
}  // namespace textcase
