#include "ui/command_line_args.h"

namespace ui {
namespace {
bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }
}  // namespace

std::wstring_view command_line_arguments(std::wstring_view command_line) {
  std::size_t at = 0;
  // The program's part follows the system's own rule: no escapes, a quote only switches quoting.
  bool quoted = false;
  while (at < command_line.size() && (quoted || !blank(command_line[at]))) {
    if (command_line[at] == L'"') quoted = !quoted;
    ++at;
  }
  while (at < command_line.size() && blank(command_line[at])) ++at;
  return command_line.substr(at);
}

}  // namespace ui
