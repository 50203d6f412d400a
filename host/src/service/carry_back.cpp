/*
 * Copies the machine folder's settings into the user's own settings file. carry_settings_back
 * reads both files, settings_carried_back merges them into text, and return_settings_to_user picks
 * the two paths and logs the step. A machine file that is missing or unusable leaves the user's
 * file untouched. Read, folder and write failures come back as texts ready to show.
 */
#include "service/carry_back.h"

#include "platform/fileio.h"
#include "platform/filesys.h"
#include "platform/paths.h"
#include "service/env_folders.h"
#include "service/setup.h"
#include "settings/config.h"
#include "text/textfmt.h"

namespace service {

namespace {
constexpr std::size_t MAX_SETTINGS_BYTES = 1 << 20;
}  // namespace

std::optional<std::string> settings_carried_back(std::string_view machine_settings,
                                                 const std::optional<std::string>& user_settings) {
  auto carried = config::parse(machine_settings);
  // Without an ID the user's file would lose its own: better the user's file as it is.
  if (!carried || carried->device_id.empty()) return std::nullopt;
  if (user_settings) {
    // Only start_minimized comes from the user's file; a user file that does not parse leaves the
    // machine's value.
    if (auto own = config::parse(*user_settings)) carried->start_minimized = own->start_minimized;
  }
  auto text = config::to_text(*carried);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::expected<bool, std::string> carry_settings_back(const std::string& machine_file,
                                                     const std::string& user_file) {
  // Another user's file in the machine folder would give this user someone's password.
  auto machine = fileio::read_file(machine_file, MAX_SETTINGS_BYTES, fileio::Writers::Protected);
  if (!machine)
    return std::unexpected(textfmt::format("Couldn't read {}: {}", machine_file, machine.error().text));
  // No machine text came back: nothing is carried and the user's file stays.
  if (!*machine) return false;
  auto user = fileio::read_file(user_file, MAX_SETTINGS_BYTES);
  // Any failure reading the user's file counts as no user file, so the merge keeps the machine's
  // start_minimized.
  std::optional<std::string> own = user ? std::move(*user) : std::nullopt;
  auto text = settings_carried_back(**machine, own);
  if (!text) return false;
  const std::string folder = filesys::to_text(filesys::to_path(user_file).parent_path());
  if (auto made = fileio::create_dirs(folder); !made)
    return std::unexpected(textfmt::format("Couldn't create {}: {}", folder, made.error().text));
  if (auto written = fileio::write_file(user_file, *text); !written)
    return std::unexpected(textfmt::format("Couldn't write {}: {}", user_file, written.error().text));
  return true;
}

std::expected<void, std::string> return_settings_to_user() {
  auto roaming = paths::roaming_app_data();
  // Without a roaming folder there is nowhere to carry to, and that is not an error.
  if (!roaming) return {};
  const std::string user_file = filesys::join(filesys::join(*roaming, "Quorvane"), "host.json");
  auto carried = carry_settings_back(filesys::join(machine_data_dir(), "host.json"), user_file);
  if (!carried) return std::unexpected(carried.error());
  if (*carried) log_step("carried the service's ID and settings back to this user's settings");
  return {};
}

}  // namespace service
