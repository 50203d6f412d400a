/*
 * Joins a name onto the folder that an environment variable names, or onto a fixed fallback
 * folder.
 */
#include "service/env_folders.h"

#include "platform/env.h"

namespace service {

std::string folder_from_env(std::string_view variable, std::string_view fallback, std::string_view name) {
  std::string folder = env::get(variable).value_or(std::string(fallback));
  if (folder.empty()) return std::string(name);
  // A trailing separator is kept, so "C:\" gives "C:\Quorvane" with no doubled backslash.
  if (folder.back() == '\\' || folder.back() == '/') return folder + std::string(name);
  return folder + "\\" + std::string(name);
}

std::string machine_data_dir() { return folder_from_env("ProgramData", "C:\\ProgramData", "Quorvane"); }

}  // namespace service
