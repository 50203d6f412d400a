#pragma once
// The window's look: the colour theme applied once to the style, and the fonts at the sizes the
// panels use, loaded into the toolkit's atlas before its first frame.
#include <string>

#include "imgui.h"

namespace ui {

// Null members fall back to the toolkit's default font (headless tests, missing font files).
struct Fonts {
  ImFont* body = nullptr;
  ImFont* strong = nullptr;
  // Filled in by the theme module with the other sizes the panels need.
};

void apply_theme(ImGuiStyle& style);
// From the Windows fonts folder (the UI font and an emoji/symbol font merged into it); an empty or
// missing folder gives the toolkit's default font.
Fonts load_fonts(ImGuiIO& io, const std::string& fonts_dir);

}  // namespace ui
