/*
 * Prepares a host's data folder before the host runs. It creates the folder and points
 * QUORVANE_DATA_DIR at it for this process. It then loads host.json, replaces the password hash
 * and microphone choice, saves the file, and returns the device ID.
 */
#include "host_settings.h"

#include "settings/config.h"
#include "secure/password.h"
#include "platform/env.h"

namespace host_settings {

Result<std::string> write(const std::filesystem::path& data_dir, const Choices& choices) {
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return io_error(ErrorKind::Other, "can't make " + data_dir.string() + ": " + error.message());
  // The variable is set before config::load and config::save, which are given only the file name.
  if (!env::set("QUORVANE_DATA_DIR", data_dir.string()))
    return io_error(ErrorKind::Other, "can't point QUORVANE_DATA_DIR at " + data_dir.string());
  Config settings = config::load("host.json");
  // Cleared first so that a missing password removes any earlier hash instead of keeping it.
  settings.password_key.reset();
  // The hash is computed from the loaded settings' device_id together with the password.
  if (choices.password) settings.password_key = password::hash(settings.device_id, *choices.password);
  settings.mic_on = choices.mic_on;
  if (auto saved = config::save("host.json", settings); !saved) return std::unexpected(saved.error());
  return settings.device_id;
}

}  // namespace host_settings
