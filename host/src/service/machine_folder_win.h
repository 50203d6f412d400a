#pragma once
// The installer's care of the machine data folder: made safe before SYSTEM uses it, and given the
// user's settings once.
#include <expected>
#include <optional>
#include <string>

namespace service {

// The folder and everything in it reset (service::secure_machine_folder) with the installer's
// privileges: where the old folder was set aside, if it was; the error is a text ready to show.
std::expected<std::optional<std::string>, std::string> secure_for_service();
// The settings of the folder set aside or the installing user's, when the folder has none
// (service::carry_settings); every failure is ignored.
void copy_user_settings(const std::optional<std::string>& aside);

}  // namespace service
