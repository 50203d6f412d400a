#pragma once
// The uninstaller's return of the settings: while the service ran, the service's window changed the
// machine folder's settings (a password removed or replaced, the AI switch, the voice devices). Once
// the service is gone the window runs on the user's own host.json again, which must then hold what
// was last chosen, and the ID the service was reached with.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// The user's new host.json: the machine folder's settings as parsed values, with the user's own
// start_minimized (the window's setting, which the window keeps in the user's file while the service
// runs). None when the machine's text is not usable settings with an ID: the user's file then stays.
std::optional<std::string> settings_carried_back(std::string_view machine_settings,
                                                 const std::optional<std::string>& user_settings);

// Reads machine_file (only one that SYSTEM, the administrators or this process's user wrote) and
// writes the settings carried back into user_file, whose folder is made when missing. True when
// something was carried; false when the machine folder had nothing usable; the error is a text ready
// to show.
std::expected<bool, std::string> carry_settings_back(const std::string& machine_file,
                                                     const std::string& user_file);

// The uninstaller's call after a successful removal: from the machine data folder to the installing
// user's own folder (the known folder, not QUORVANE_DATA_DIR, as the installer's copy), logged as a
// step.
std::expected<void, std::string> return_settings_to_user();

}  // namespace service
