/*
 * Builds the Run value's text from a program path and takes the path back out of such a text, each
 * in the one form "\"{program}\" --autostart".
 */
#include "unattended/run_value.h"

#include "text/textfmt.h"
#include "unattended/autostart.h"

namespace unattended {

std::string run_value(std::string_view program) {
  return textfmt::format("\"{}\" {}", program, AUTOSTART_OPTION);
}

std::optional<std::string> program_of_run_value(std::string_view value) {
  if (!value.starts_with('"')) return std::nullopt;
  auto close = value.find('"', 1);
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  // A closing quote followed by anything but a blank, as in "\"a\"b", names no program.
  if (close + 1 < value.size() && value[close + 1] != ' ') return std::nullopt;
  return std::string(value.substr(1, close - 1));
}

}  // namespace unattended
