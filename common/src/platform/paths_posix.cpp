// Native twin for the test peers and unit tests: the nearest POSIX folders.
#include "platform/paths.h"
#include "platform/env.h"

namespace paths {
std::optional<std::string> home_dir() {
  auto home = env::get("HOME");
  if (!home || home->empty()) return std::nullopt;
  return home;
}
std::optional<std::string> roaming_app_data() {
  if (auto config = env::get("XDG_CONFIG_HOME"); config && !config->empty()) return config;
  if (auto home = home_dir()) return *home + "/.config";
  return std::nullopt;
}
std::optional<std::string> downloads_dir() {
  if (auto home = home_dir()) return *home + "/Downloads";
  return std::nullopt;
}
// One user per process here: the token changes nothing.
std::optional<std::string> downloads_dir_of(UserToken) { return downloads_dir(); }
}  // namespace paths
