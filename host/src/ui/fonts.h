#pragma once
// The window's fonts: which installed faces it uses (chosen through a FontSource, the system's fonts
// on Windows), and the fonts at the sizes the panels use, built into the toolkit's atlas at the
// window's scale while their sizes stay in points.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"

namespace ui {

using FontFile = std::shared_ptr<const std::string>;

// The faces the fonts are made of. Without a regular face every style is the toolkit's own font.
struct FontFaces {
  FontFile regular, bold, mono, mono_bold;
  std::vector<FontFile> symbols;  // merged into the text fonts for the glyphs the faces above lack
};

// A face as the system gives it for a name: when it has no face of that name, another one stands in
// and name says which.
struct SystemFace {
  std::string name;
  bool bold = false;  // the weight asked for
  FontFile bytes;
};

// The installed fonts, asked by face name (GDI on Windows; a fake in the tests).
class FontSource {
 public:
  virtual ~FontSource() = default;
  virtual std::optional<SystemFace> find(const std::string& name, bool bold) = 0;
  // For each character, whether the face has a glyph for it.
  virtual std::vector<bool> has_glyphs(const SystemFace& face, std::u32string_view characters) = 0;
};

// The characters beyond plain text that the window draws.
inline constexpr std::u32string_view WINDOW_SYMBOLS =
    U"\u2014\u2026\u00B7\u2022\u25CF\u2716\u26A0\u2714\u21BB\u2728\U0001F3A4\U0001F50A\U0001F507\U0001F4AC"
    U"\U0001F512";

// Segoe UI, else Tahoma, else whatever the system puts in Segoe UI's place; Consolas, else Courier
// New, else the UI face. A strong style takes the first of these families that has a real bold face
// (monospace digits fall back on the UI family's bold before giving up the weight). The emoji and
// symbol faces are merged in when they have a glyph the text faces lack.
FontFaces choose_faces(FontSource& source);

// Null members fall back to the toolkit's default font (headless tests). "strong" members are the
// bold face. Sizes are in points whatever the scale.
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
  FontFaces faces;                 // kept for a rebuild at another scale; the atlas reads their bytes
  float scale = 1.0f;              // pixels per point the atlas was built for
};

// Replaces the atlas's fonts by every style made of the faces, rasterized at scale pixels per point
// and measured in points, and builds the atlas (the renderer must upload it again).
Fonts load_fonts(ImGuiIO& io, const FontFaces& faces, float scale = 1.0f);

// A renderer's font texture. The atlas's pixels stay on the CPU only until the texture is made from
// them (five bytes a texel, 20 MB for 2048 x 2048); a renderer made again, or fonts built again,
// make it once more.
class FontTexture {
 public:
  // Whether the texture is to be made in this frame; the atlas then has its pixels, built again
  // with the same glyphs when an earlier texture let them go.
  bool due(ImFontAtlas& atlas);
  // The texture was made from the pixels: they go.
  void made(ImFontAtlas& atlas);
  // The fonts were built anew: the next frame makes the texture again.
  void stale() { uploaded_ = false; }
  // Runs a step that makes the texture when it is due (a back end's frame that makes its objects
  // then), with the pixels there, and lets them go after it.
  template <class Step>
  void around(ImFontAtlas& atlas, Step&& step) {
    const bool upload = due(atlas);
    step();
    if (upload) made(atlas);
  }

 private:
  bool uploaded_ = false;
};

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

}  // namespace ui
