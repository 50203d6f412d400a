#pragma once
// The text of the Run key's value "Quorvane Host": the quoted program path and the option.
#include <optional>
#include <string>
#include <string_view>

namespace unattended {

// "\"{program}\" --autostart".
std::string run_value(std::string_view program);
// The program path that a value names: the text between its leading quote and the next one, which
// must end the value or come before a blank. None for anything else (no quotes, an empty path).
std::optional<std::string> program_of_run_value(std::string_view value);

}  // namespace unattended
