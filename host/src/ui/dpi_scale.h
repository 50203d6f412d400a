#pragma once
// Sizes in logical points on every screen: the panels lay the window out in points, and the finished
// frame is turned into the window's pixels at its DPI.
#include "imgui.h"

namespace ui {

// Pixels per point at a window's DPI (96 is 100 %); an unknown DPI (0) counts as 96.
float dpi_scale(unsigned dpi);

// Turns a frame laid out in points into the pixels of a window at this scale: positions, clip
// rectangles and the display grow, and every glyph is moved onto a whole pixel row so that text is
// as sharp as at 100 % (its rows of texels then meet rows of pixels). white_uv is the atlas's white
// pixel, which everything but text samples.
void frame_to_pixels(ImDrawData& frame, float scale, ImVec2 white_uv);

}  // namespace ui
