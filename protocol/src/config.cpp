#include "config.h"

#include "paths.h"
#include "platform/env.h"

namespace config {

namespace {
std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (name.empty()) return folder;
  char last = folder.back();
  if (last == '/' || last == '\\') return folder + std::string(name);
#ifdef _WIN32
  return folder + "\\" + std::string(name);
#else
  return folder + "/" + std::string(name);
#endif
}

std::string data_dir() {
  // Set means set: an empty value puts the files in the current directory.
  if (auto dir = env::get("QUORVANE_DATA_DIR")) return *dir;
  return join(paths::roaming_app_data().value_or("."), "Quorvane");
}
}  // namespace

std::string data_path(std::string_view name) { return join(data_dir(), name); }

}  // namespace config
