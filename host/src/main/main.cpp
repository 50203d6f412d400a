#include "main/main.h"

#include <algorithm>
#include <string_view>

bool IS_WORKER = false;

namespace main {
namespace {
// Options are whole arguments, compared byte for byte.
bool has(std::span<const std::string> args, std::string_view option) {
  return std::ranges::any_of(args, [&](const std::string& arg) { return arg == option; });
}
}  // namespace

Role choose_role(std::span<const std::string> args, const std::function<bool()>& service_running) {
  bool any_option = std::ranges::any_of(args, [](const std::string& arg) { return arg.starts_with("--"); });
  // The Run key's "--autostart" counts like no option: with the service running, the user gets its
  // window rather than a second host.
  if ((!any_option || has(args, "--autostart")) && service_running()) return Role::ServiceWindow;
  if (has(args, "--service")) return Role::Service;
  if (has(args, "--install-service") || has(args, "--uninstall-service")) return Role::Setup;
  if (has(args, "--worker")) return Role::Worker;
  return Role::Interactive;
}

bool service_comes_up(const ServiceQueries& service) {
  for (int look = 0; look < SERVICE_START_LOOKS; ++look) {
    if (!service.running_or_starting()) return false;
    if (service.running()) return true;
    service.pause();
  }
  return true;
}

bool is_install(std::span<const std::string> args) { return has(args, "--install-service"); }

}  // namespace main
