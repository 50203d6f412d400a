// The native build has no window system: the window fails to open, and no copy is started.
#include <cstdlib>

#include "logging/applog.h"
#include "ui/window.h"

namespace ui {

WindowSystem system_window(HostBackend, HandOver) {
  return WindowSystem{
      .open = [](Renderer, bool) -> std::expected<void, std::string> {
        return std::unexpected(std::string("this build has no window system"));
      },
      .relaunch = [](std::string_view) -> std::optional<int> { return std::nullopt; },
      .message_box = [](const std::string& text) { applog::log_warn(text); },
  };
}

void end_process(int exit_code) { std::exit(exit_code); }

}  // namespace ui
