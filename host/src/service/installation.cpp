/*
 * Builds the install paths from ProgramFiles, recognises set-aside program names, quotes command
 * lines and computes the raised policy value.
 */
#include "service/installation.h"

#include "service/env_folders.h"
#include "text/textfmt.h"

namespace service {

std::string install_dir() { return folder_from_env("ProgramFiles", "C:\\Program Files", "Quorvane"); }

std::string installed_program() { return install_dir() + "\\" + std::string(PROGRAM_FILE); }

bool is_set_aside_program(std::string_view name) {
  // The strict size check rejects a name that is only the prefix.
  return name.size() > SET_ASIDE_PREFIX.size() && name.starts_with(SET_ASIDE_PREFIX);
}

std::string command_line(std::string_view program, std::string_view option) {
  return textfmt::format("\"{}\" {}", program, option);
}

std::optional<std::uint32_t> raised_sas_policy(std::optional<std::uint32_t> current) {
  std::uint32_t value = current.value_or(0);
  // Only 0 and 2 lack the services' bit; anything else, larger values included, is someone's choice.
  if (value == 0 || value == 2) return value + 1;
  return std::nullopt;
}

}  // namespace service
