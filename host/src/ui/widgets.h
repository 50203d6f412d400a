#pragma once
// The small widgets the panels share. All run on the UI thread inside a frame.
#include <optional>
#include <string>
#include <string_view>

#include "imgui.h"

namespace ui {

// An RGB colour of the palette, full opacity.
constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

// The theme's least size of anything that reacts to the pointer: buttons, fields, drop-downs.
inline const ImVec2 MIN_INTERACTIVE{40.0f, 36.0f};

// What a widget reports back: clicked, hovered, changed (the switch flipped, the text edited),
// submitted (Enter pressed in a text field, which then loses the keyboard focus).
struct Response {
  bool clicked = false;
  bool hovered = false;
  bool changed = false;
  bool submitted = false;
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

// Text in a font (null: the current one) and colour, on one line or wrapping at the region's edge
// (less reserve, room kept for items at the right end of the row).
Response label(std::string_view text, ImFont* font, ImU32 colour);
Response wrapped_label(std::string_view text, ImFont* font, ImU32 colour, float reserve = 0.0f);
// The tooltip of the item just drawn, while it is hovered.
void tooltip(std::string_view text);

// A button with the looks the panels vary; unset members keep the theme's.
struct ButtonLook {
  ImFont* font = nullptr;
  std::optional<ImU32> text;
  std::optional<ImU32> fill;
  std::optional<ImU32> border;
  ImVec2 min_size = MIN_INTERACTIVE;
  bool frame = true;  // false: no fill and no border, as the tab buttons
};
Response button(std::string_view label, const ButtonLook& look);
// The width button() will take for this label.
float button_width(std::string_view label, const ButtonLook& look);
// A single-line text field bound to text; the hint shows while it is empty.
struct InputLook {
  const char* hint = "";
  float width = 0.0f;  // 0: the available width
  float min_height = MIN_INTERACTIVE.y;
  bool password = false;  // characters masked
};
Response input_text(const char* id, std::string& text, const InputLook& look);

// A rectangle 1 point high across the available width, filled (238,241,245).
void divider();
// Extra space before the next item, on top of the item spacing that comes before every item.
void space(float points);
// Frame padding that makes a one-line framed widget (a field, a drop-down) at least this high
// with the current font; push it with ImGuiStyleVar_FramePadding.
ImVec2 padding_for_height(float height);
// For a row laid out right to left: moves the cursor onto the current line so that an item of
// this width ends at the region's right edge; returns the x where the item starts.
float place_right(float width);
// A dot (a filled circle of radius 4.5) centred in a 10 x 10 point space, which sits in the middle
// of a line of that height.
void dot(ImU32 colour, float line_height = 10.0f);

// A frame around a block of content: fill, border, corner radius and inner margins. Everything drawn
// while it lives goes inside; the region's right edge becomes the frame's inner right edge.
struct FrameLook {
  ImU32 fill = IM_COL32(255, 255, 255, 255);
  std::optional<ImU32> border;  // a 1-point stroke
  float rounding = 0.0f;
  ImVec4 margin{0.0f, 0.0f, 0.0f, 0.0f};  // left, right, top, bottom
  bool full_width = false;                // widen to the available width, else shrink to the content
  float max_width = 0.0f;                 // content width limit of a shrinking frame; 0: the available width
};
// The card that holds every block of the central panel: white, border (227,232,239), radius 12,
// margin 14, full width.
FrameLook card_look();
FrameLook card_look(ImU32 fill, ImU32 border);
// A pill-shaped frame: a badge or the server line.
FrameLook pill_look(ImU32 fill, float margin_x, float margin_y);

class Frame {
 public:
  explicit Frame(const FrameLook& look);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

 private:
  FrameLook look_;
  ImDrawListSplitter splitter_;
  ImVec2 start_;
  float outer_width_;
  float saved_work_max_;
  float saved_content_max_;
};

// A badge: a pill (margins 9 x 3) holding a coloured label.
Response badge(std::string_view text, ImU32 text_colour, ImU32 fill);
float badge_width(std::string_view text);

}  // namespace ui
