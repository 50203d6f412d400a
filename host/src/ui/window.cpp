/*
 * Opens the host's window and builds its application record. run_window gives the renderer chain
 * the renderer variable, a minimized check and the platform window; when a relaunched child
 * reports an exit code, this process ends with it. create_app applies the theme, sends the
 * backend's repaint callbacks to the shared target, then fills the record from the first view and
 * host.json.
 */
#include "ui/window.h"

#include <utility>

#include "settings/config.h"
#include "imgui.h"
#include "platform/env.h"
#include "ui/frame.h"
#include "ui/theme.h"
#include "unattended/autostart.h"

namespace ui {

void run_window(HostBackend backend, const HandOver& hand_over) {
  auto start_minimized = [] { return starts_minimized(unattended::started_by_autostart()); };
  std::optional<int> child_code = run_window_chain(env::get(RENDERER_VARIABLE), start_minimized,
                                                   system_window(std::move(backend), hand_over), hand_over);
  if (child_code) end_process(*child_code);
}

bool starts_minimized(bool started_by_autostart) {
  // Short-circuit: host.json is read only when autostart started the program.
  return started_by_autostart && config::load("host.json").start_minimized;
}

void request_repaint(RepaintTarget& target) { target.wake(); }

std::unique_ptr<HostApp> create_app(const CreationContext& context) {
  apply_theme(ImGui::GetStyle());
  std::shared_ptr<RepaintTarget> target = context.repaint;
  // The lambda holds its own copy of the shared pointer, so the target lives as long as the
  // callback does.
  backend::set_repaint_callback(context.backend, [target] {
    if (target) request_repaint(*target);
  });
  // The request to minimize is skipped when the window gave no minimize callback.
  if (context.start_minimized && context.minimize) context.minimize();

  const Config settings = config::load("host.json");
  auto app = std::make_unique<HostApp>();
  app->backend = context.backend;
  take_view(*app);
  // Lines that were there before the window opened never open the chat by themselves; the service's
  // window takes them from its first view of the worker.
  if (!app->connecting) app->chat_seen = chat_lines_added(app->shown_view);
  app->start_with_windows_on = unattended::autostart_enabled();
  app->start_minimized_on = settings.start_minimized;
  app->fonts = load_fonts(ImGui::GetIO(), context.faces, context.scale);
  app->hand_over = context.hand_over;
  return app;
}

}  // namespace ui
