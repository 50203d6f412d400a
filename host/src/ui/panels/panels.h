#pragma once
// The contents of the window's panels; the frame lays the panels out and calls these.
#include <vector>

#include "ui/app.h"
#include "viewjson/view.h"

namespace ui {

// The central panel's content: the Home or the Settings tab.
void draw_central(HostApp& app, const std::vector<ViewerView>& viewers);
void draw_home_tab(HostApp& app, const std::vector<ViewerView>& viewers);
void draw_settings_tab(HostApp& app);
void draw_chat_panel(HostApp& app);
// The row inside the red top panel "sharing".
void draw_sharing_banner(HostApp& app, const std::vector<ViewerView>& viewers);
// The content of the bottom panel "controls".
void show_controls_panel(HostApp& app);

}  // namespace ui
