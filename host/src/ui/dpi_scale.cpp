/*
 * Converts a finished ImGui frame from logical points to device pixels. Vertex positions, clip
 * rectangles and the display rectangle are multiplied by the scale. A run of four vertices shaped
 * like a text quad is moved as one piece, so that its top edge lands on a whole pixel row.
 */
#include "ui/dpi_scale.h"

#include <cmath>

namespace ui {
namespace {

bool same_uv(const ImDrawVert& a, ImVec2 uv) { return a.uv.x == uv.x && a.uv.y == uv.y; }

// A glyph is the toolkit's text quad: top-left, top-right, bottom-right, bottom-left, sampling the
// atlas away from its white pixel. Shapes and anti-aliased lines never have this form.
bool is_glyph(const ImDrawVert* v, ImVec2 white_uv) {
  // A vertex that samples the atlas's white pixel belongs to a shape, not to text.
  for (int i = 0; i < 4; ++i)
    if (same_uv(v[i], white_uv)) return false;
  return v[0].pos.y == v[1].pos.y && v[2].pos.y == v[3].pos.y && v[0].pos.x == v[3].pos.x &&
         v[1].pos.x == v[2].pos.x && v[0].uv.y == v[1].uv.y && v[2].uv.y == v[3].uv.y &&
         v[0].uv.x == v[3].uv.x && v[1].uv.x == v[2].uv.x && v[0].pos.y < v[2].pos.y;
}

}  // namespace

// Example: 144 DPI gives 1.5 and 120 DPI gives 1.25.
float dpi_scale(unsigned dpi) { return dpi == 0 ? 1.0f : static_cast<float>(dpi) / 96.0f; }

void frame_to_pixels(ImDrawData& frame, float scale, ImVec2 white_uv) {
  // At scale 1 points already equal pixels, so the frame is left untouched.
  if (scale == 1.0f) return;
  for (int n = 0; n < frame.CmdListsCount; ++n) {
    ImDrawList& list = *frame.CmdLists[n];
    ImDrawVert* vertices = list.VtxBuffer.Data;
    const int count = list.VtxBuffer.Size;
    for (int i = 0; i < count;) {
      if (i + 4 <= count && is_glyph(vertices + i, white_uv)) {
        const float top = vertices[i].pos.y * scale;
        // The same offset goes to all four corners, which keeps the glyph's height: a top of 10.3
        // at 1.5 becomes 15.45, the shift is -0.45, and the top lands on 15.0.
        const float shift = std::round(top) - top;
        for (int k = 0; k < 4; ++k) {
          vertices[i + k].pos.x *= scale;
          vertices[i + k].pos.y = vertices[i + k].pos.y * scale + shift;
        }
        i += 4;
        continue;
      }
      // Anything that does not match the glyph pattern is scaled one vertex at a time, with no
      // rounding.
      vertices[i].pos.x *= scale;
      vertices[i].pos.y *= scale;
      ++i;
    }
    for (ImDrawCmd& command : list.CmdBuffer) {
      command.ClipRect.x *= scale;
      command.ClipRect.y *= scale;
      command.ClipRect.z *= scale;
      command.ClipRect.w *= scale;
    }
  }
  frame.DisplayPos.x *= scale;
  frame.DisplayPos.y *= scale;
  frame.DisplaySize.x *= scale;
  frame.DisplaySize.y *= scale;
}

}  // namespace ui
