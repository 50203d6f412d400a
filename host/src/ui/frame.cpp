#include "ui/frame.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "imgui_internal.h"
#include "ui/panels/panels.h"
#include "ui/widgets.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

// The sharing clock, the copy note and the states polled from Windows advance without input.
constexpr auto REDRAW_WITHIN = 500ms;
constexpr const char* TITLE = "Quorvane Host";
constexpr const char* SHARED_TITLE = "\u25CF Screen shared \u2013 Quorvane Host";

void update_title(HostApp& app, WindowShell& shell, bool sharing) {
  if (sharing == app.sharing_title) return;
  shell.set_title(sharing ? SHARED_TITLE : TITLE);
  if (sharing) shell.request_attention();
  app.sharing_title = sharing;
}

// Only lines that arrived since the last look count, and only a viewer's line opens the panel. The
// list keeps only the newest lines, so what is new is told by the count of lines ever added.
void open_chat_for_new_lines(HostApp& app, WindowShell& shell) {
  // Without a worker there are no lines; the next worker's first view (a restarted one counts
  // afresh) holds lines written before the window saw them, which open nothing.
  if (app.connecting) {
    app.chat_seen.reset();
    return;
  }
  const auto& chat = app.shown_view.chat;
  const std::uint64_t added = chat_lines_added(app.shown_view);
  if (!app.chat_seen) {
    app.chat_seen = added;
    return;
  }
  if (added <= *app.chat_seen) return;
  const std::size_t fresh =
      static_cast<std::size_t>(std::min<std::uint64_t>(added - *app.chat_seen, chat.size()));
  for (std::size_t i = chat.size() - fresh; i < chat.size(); ++i) {
    if (chat[i].mine) continue;
    app.chat_open = true;
    app.tab = UiTab::Home;
    shell.request_attention();
    break;
  }
  app.chat_seen = added;
}

void mark_chat_read(HostApp& app) {
  if (app.chat_open && app.shown_view.chat_unread != 0) backend::send(app.backend, {UiCommand::ChatRead{}});
}

FrameLook panel_look(ImU32 fill, std::optional<ImU32> border, ImVec4 margin) {
  FrameLook look;
  look.fill = fill;
  look.border = border;
  look.margin = margin;
  look.full_width = true;
  return look;
}

void draw_tabs(HostApp& app) {
  constexpr std::pair<UiTab, const char*> TABS[] = {{UiTab::Home, "Home"}, {UiTab::Settings, "Settings"}};
  bool first = true;
  for (const auto& [tab, name] : TABS) {
    if (!first) ImGui::SameLine();
    first = false;
    const bool shown = app.tab == tab;
    ButtonLook look;
    look.font = fonts().heading;
    look.text = shown ? palette::ACCENT : palette::MUTED;
    look.min_size = ImVec2(70.0f, 36.0f);
    look.frame = false;
    if (button(name, look).clicked) app.tab = tab;
    if (shown) {
      const ImVec2 min = ImGui::GetItemRectMin();
      const ImVec2 max = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, max.y - 2.0f), max, palette::ACCENT);
    }
  }
}

// Lays a panel out at the cursor across the window and returns its height.
template <class Draw>
float panel(const FrameLook& look, Draw draw) {
  {
    Frame frame(look);
    draw();
  }
  return ImGui::GetItemRectSize().y;
}

}  // namespace

std::uint64_t chat_lines_added(const HostView& view) { return view.chat_added.value_or(view.chat.size()); }

void take_view(HostApp& app) {
  std::optional<HostView> live = backend::live_view(app.backend);
  app.connecting = !live;
  app.shown_view = live ? std::move(*live) : backend::placeholder_view();
}

void draw_central(HostApp& app, const std::vector<ViewerView>& viewers) {
  if (app.tab == UiTab::Home)
    draw_home_tab(app, viewers);
  else
    draw_settings_tab(app);
}

void draw_frame(HostApp& app, WindowShell& shell) {
  bind_fonts(&app.fonts);
  take_view(app);
  const std::vector<ViewerView> viewers = app.shown_view.viewers;
  const bool sharing = !viewers.empty();
  update_title(app, shell, sharing);
  open_chat_for_new_lines(app, shell);
  mark_chat_read(app);

  // One window over the whole client area holds the four panels.
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(display);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::Begin("Quorvane Host", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();

  float top = panel(panel_look(palette::WHITE, palette::BORDER, ImVec4(16.0f, 16.0f, 8.0f, 0.0f)),
                    [&] { draw_tabs(app); });
  if (sharing) {
    ImGui::SetCursorScreenPos(ImVec2(0.0f, top));
    top += panel(panel_look(palette::DANGER, std::nullopt, ImVec4(16.0f, 16.0f, 10.0f, 10.0f)),
                 [&] { draw_sharing_banner(app, viewers); });
  }

  // The bottom panel sits at the window's foot, so its height must be known before it is drawn:
  // the last frame's is used, and a change asks for one more frame at once.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID controls_key = ImGui::GetID("controls.height");
  const float controls_height = storage->GetFloat(controls_key, 84.0f);
  const float controls_top = display.y - controls_height;
  ImGui::SetCursorScreenPos(ImVec2(0.0f, controls_top));
  const float drawn = panel(panel_look(palette::WHITE, palette::BORDER, ImVec4(16.0f, 16.0f, 12.0f, 16.0f)),
                            [&] { show_controls_panel(app); });
  if (drawn != controls_height) {
    storage->SetFloat(controls_key, drawn);
    shell.repaint_after(0ms);
  }

  ImGui::SetCursorScreenPos(ImVec2(0.0f, top));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::PANEL);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f, 16.0f));
  ImGui::BeginChild("central", ImVec2(display.x, std::max(controls_top - top, 1.0f)), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  draw_central(app, viewers);
  ImGui::EndChild();

  ImGui::End();
  shell.repaint_after(REDRAW_WITHIN);
  bind_fonts(nullptr);
}

}  // namespace ui
