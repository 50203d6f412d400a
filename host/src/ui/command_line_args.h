#pragma once
// The relaunched copy gets the same arguments: the command line as the system gave it, less the
// program's own part.
#include <string_view>

namespace ui {

// The part of a Windows command line after the program (quoted, or up to the first blank) and the
// blanks after it, unchanged.
std::wstring_view command_line_arguments(std::wstring_view command_line);

}  // namespace ui
