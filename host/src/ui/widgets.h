#pragma once
// The small widgets the panels share. All run on the UI thread inside a frame.
#include <string>
#include <string_view>

#include "imgui.h"

namespace ui {

// An RGB colour of the palette, full opacity.
constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

// What a widget reports back: clicked, hovered, changed (the switch flipped).
struct Response {
  bool clicked = false;
  bool hovered = false;
  bool changed = false;
};

// 12-point strong text in the muted colour: section titles, "YOUR ID", "ONE-TIME CODE".
Response section_header(std::string_view text);
// A 44 x 26 on/off switch; a click flips on and marks the response changed.
Response switch_(const char* id, bool& on);
// A cell of the available width, 56 points high: icon above, label below.
Response toggle_button(std::string_view icon, std::string_view label, bool on, bool enabled);
Response icon_button(std::string_view icon, std::string_view tooltip);
Response copy_button(std::string_view tooltip);
Response colored_label(std::string_view text, ImU32 colour);
// A system message box titled "Quorvane" with an error icon; blocks until closed.
void show_message_box(const std::string& text);

}  // namespace ui
