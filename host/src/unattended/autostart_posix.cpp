// Natively there is no Run key: nothing starts the program at sign-in.
#include "unattended/autostart.h"

namespace unattended {

std::expected<void, std::string> set_autostart(bool) {
  return std::unexpected(std::string("Start with Windows is only available on Windows."));
}

bool autostart_enabled() { return false; }

}  // namespace unattended
