#pragma once
// The contents of the window's panels; the frame lays the panels out and calls these.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.h"
#include "viewjson/view.h"

namespace ui {

// The central panel's content: the Home or the Settings tab.
void draw_central(HostApp& app, const std::vector<ViewerView>& viewers);
void draw_home_tab(HostApp& app, const std::vector<ViewerView>& viewers);
void draw_settings_tab(HostApp& app);
void draw_chat_panel(HostApp& app);
// The chat's text field and "Send"; sends only while someone is connected.
void draw_chat_input(HostApp& app, bool anyone_connected);
// The row inside the red top panel "sharing".
void draw_sharing_banner(HostApp& app, const std::vector<ViewerView>& viewers);
// The content of the bottom panel "controls".
void show_controls_panel(HostApp& app);

// The one-time code as the ID card shows it: "123 456".
std::string code_text(std::string_view code);
// The ID card's note: "ID copied" or "Code copied" for less than 2 s after the copy, else the hint.
std::string copy_note_text(const HostApp& app, std::chrono::steady_clock::time_point now);

// A time connected as minutes and seconds, "62:05"; the minutes are not wrapped into hours.
std::string duration_text(std::uint64_t seconds);
// The viewer's initial: the upper-case form of the name's first character, "?" for no name.
std::string viewer_initial(std::string_view name);

// The card of connected viewers in the Home tab.
void draw_viewer_list(HostApp& app, const std::vector<ViewerView>& viewers);
// The "Start with Windows" switch of the Home tab's idle card and of the Settings tab: changes the
// Windows start-up entry and keeps the switch where it was when that fails.
void start_with_windows_switch(HostApp& app);

}  // namespace ui
