/*
 * Converts the running program's own path from program::own_path to UTF-8, passing any error
 * through unchanged.
 */
#include <windows.h>

#include "platform/program_win.h"
#include "platform/wide_win.h"
#include "service/program_win.h"

namespace service {

std::expected<std::string, std::string> program_path() {
  auto path = program::own_path();
  if (!path) return std::unexpected(path.error());
  return wide::to_utf8(*path);
}

}  // namespace service
