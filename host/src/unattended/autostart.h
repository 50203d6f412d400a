#pragma once
// Start with Windows: the value "Quorvane Host" in the signed-in user's Run key, which the shell
// runs at sign-in.
#include <expected>
#include <string>
#include <string_view>

namespace unattended {

// What the Run key's value adds to the program's path.
inline constexpr std::string_view AUTOSTART_OPTION = "--autostart";

// The Run key's value "Quorvane Host": "\"{program path}\" --autostart". Natively refused.
std::expected<void, std::string> set_autostart(bool on);
// Whether the value is there, whichever program path it names.
bool autostart_enabled();
// Whether the command line holds "--autostart".
bool started_by_autostart();

}  // namespace unattended
