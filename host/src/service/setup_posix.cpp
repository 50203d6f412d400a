// Without Windows there is no service to set up: the window's service section reports that.
#include <string>

#include "service/setup.h"

namespace service {

std::expected<void, std::string> install() {
  return std::unexpected(std::string("The Windows service needs Windows."));
}
std::expected<void, std::string> uninstall(bool) {
  return std::unexpected(std::string("The Windows service needs Windows."));
}
bool is_installed() { return false; }
std::expected<void, std::string> run_elevated(std::string_view) {
  return std::unexpected(std::string("Administrator rights need Windows."));
}
}  // namespace service
