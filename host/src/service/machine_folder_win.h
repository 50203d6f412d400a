#pragma once
// The installer's care of the machine data folder: made safe before SYSTEM uses it, and given the
// user's settings once.
#include <expected>
#include <string>

namespace service {

// The folder and everything in it reset (service::secure_machine_folder) with the installer's
// privileges; the error is a text ready to show.
std::expected<void, std::string> secure_for_service();
// The installing user's host.json, when the folder has none; every failure is ignored.
void copy_user_settings();

}  // namespace service
