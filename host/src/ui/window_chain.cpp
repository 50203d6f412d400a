// The renderer chain: the window opened with the chosen renderer, or the program started again
// with the next one, or the box that says none worked.
#include "logging/applog.h"
#include "text/textfmt.h"
#include "ui/window.h"

namespace ui {

std::optional<int> run_window_chain(const std::optional<std::string>& renderer_value,
                                    const std::function<bool()>& start_minimized, const WindowSystem& system,
                                    const HandOver& hand_over) {
  const Renderer renderer = renderer_from(renderer_value);
  applog::log_info(renderer_line(renderer));
  auto opened = system.open(renderer, start_minimized());
  if (opened) return std::nullopt;

  if (std::optional<std::string_view> next = next_renderer(renderer)) {
    applog::log_info(textfmt::format("window failed ({}); restarting with renderer '{}'", opened.error(), *next));
    // The copy becomes the host with this ID: this process must not stay a second one.
    if (hand_over) hand_over();
    if (std::optional<int> code = system.relaunch(*next)) return code;
  }
  applog::log_info(textfmt::format("window failed to open: {}", opened.error()));
  system.message_box(window_failure_text(opened.error()));
  return std::nullopt;
}

std::string window_failure_text(std::string_view error) {
  return textfmt::format(
      "Quorvane could not open its window:\n\n{}\n\nNeither DirectX 12 nor OpenGL worked on this computer. Please "
      "update Windows and the graphics driver. Details are in host.log.",
      error);
}

}  // namespace ui
