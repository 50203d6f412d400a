#pragma once
// The window's look: the colour theme applied once to the style, and the fonts at the sizes the
// panels use, loaded into the toolkit's atlas before its first frame.
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"

namespace ui {

// Null members fall back to the toolkit's default font (headless tests, missing font files).
// "strong" members are the bold face of the UI font.
struct Fonts {
  ImFont* body = nullptr;          // 12.5: labels, buttons, the toggle cells' labels
  ImFont* strong = nullptr;        // 12.5 strong
  ImFont* tiny = nullptr;          // 11: chat line headers
  ImFont* small = nullptr;         // 12: hints and second lines
  ImFont* small_strong = nullptr;  // 12 strong: section headers, badges, coloured labels
  ImFont* note = nullptr;          // 13: notes, chat bubbles
  ImFont* note_strong = nullptr;   // 13 strong: the server line
  ImFont* heading = nullptr;       // 14 strong: tab labels, the guide's instruction
  ImFont* large = nullptr;         // 15: the viewer's initial
  ImFont* title = nullptr;         // 15 strong: the sharing banner's title
  ImFont* icon = nullptr;          // 16: icon buttons
  ImFont* symbol = nullptr;        // 18: the icons of cards and toggle cells
  ImFont* mono = nullptr;          // 12 monospace
  ImFont* mono_strong = nullptr;   // 12 strong monospace
  ImFont* code = nullptr;          // 26 monospace: the one-time code
  ImFont* id = nullptr;            // 32 strong monospace: the ID
  // The font files' bytes: the atlas reads them when it is built.
  std::vector<std::shared_ptr<const std::string>> files;
};

void apply_theme(ImGuiStyle& style);
// From the Windows fonts folder (the UI font and an emoji/symbol font merged into it); an empty or
// missing folder gives the toolkit's default font.
Fonts load_fonts(ImGuiIO& io, const std::string& fonts_dir);

// The fonts of the frame being drawn (set by draw_frame); all null outside a frame.
const Fonts& fonts();
void bind_fonts(const Fonts* fonts);

// The font, or the one in use where it is null.
ImFont* or_current(ImFont* font);

// Draws with a font until the end of the scope; a null font keeps the current one.
class FontScope {
 public:
  explicit FontScope(ImFont* font);
  ~FontScope();
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;

 private:
  bool pushed_;
};

// The palette that recurs across the panels.
namespace palette {
inline constexpr ImU32 TEXT = IM_COL32(17, 24, 39, 255);
inline constexpr ImU32 MUTED = IM_COL32(75, 85, 99, 255);
inline constexpr ImU32 PANEL = IM_COL32(244, 246, 249, 255);
inline constexpr ImU32 BORDER = IM_COL32(227, 232, 239, 255);
inline constexpr ImU32 ACCENT = IM_COL32(37, 99, 235, 255);
inline constexpr ImU32 DANGER = IM_COL32(185, 28, 28, 255);
inline constexpr ImU32 WHITE = IM_COL32(255, 255, 255, 255);
inline constexpr ImU32 DIVIDER = IM_COL32(238, 241, 245, 255);
// Notes and badges: good news, bad news, the viewer in control, the offline server.
inline constexpr ImU32 OK_GREEN = IM_COL32(22, 163, 74, 255);
inline constexpr ImU32 DARK_GREEN = IM_COL32(20, 83, 45, 255);
inline constexpr ImU32 PALE_GREEN = IM_COL32(231, 246, 236, 255);
inline constexpr ImU32 DARK_RED = IM_COL32(153, 27, 27, 255);
inline constexpr ImU32 PALE_RED = IM_COL32(254, 226, 226, 255);
inline constexpr ImU32 NAVY = IM_COL32(30, 58, 138, 255);
inline constexpr ImU32 PALE_BLUE = IM_COL32(219, 234, 254, 255);
inline constexpr ImU32 BROWN = IM_COL32(124, 45, 18, 255);
inline constexpr ImU32 PALE_ORANGE = IM_COL32(253, 235, 215, 255);
}  // namespace palette

}  // namespace ui
