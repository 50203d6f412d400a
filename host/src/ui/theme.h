#pragma once
// The window's look: the colour theme applied once to the style, and the palette the panels share.
// The fonts are in ui/fonts.h.
#include "imgui.h"
#include "ui/fonts.h"

namespace ui {

void apply_theme(ImGuiStyle& style);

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
