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
// Whether the value is there and the program it names exists: a value naming a copy that was
// removed starts nothing at sign-in. Anything but a quoted path counts as off.
bool autostart_enabled();
// Windows only. When the value is there, it names program from now on (the installed one, when the service is
// installed: the copy that turned it on may be a download that goes, or an older program).
void point_autostart_at(const std::string& program);
// Whether the command line holds "--autostart".
bool started_by_autostart();

}  // namespace unattended
