#include "ui/fonts.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <iterator>

#include "ui/font_file.h"

namespace ui {
namespace {

// The atlas keeps pointers to these until it is built, so they live as long as the program.
// Latin, Greek and Cyrillic for names and chat, general punctuation (– — … · •), the euro sign,
// and the window's own symbols.
constexpr ImWchar TEXT_RANGES[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20AC,
                                   0x20AC, 0x21BB, 0x21BB, 0x25CF, 0x25CF, 0x26A0, 0x26A0, 0x2714, 0x2714,
                                   0x2716, 0x2716, 0x2728, 0x2728, 0xFFFD, 0xFFFD, 0};
// Only the symbols the window draws (↻ ● ⚠ ✔ ✖ ✨ 🎤 💬 🔇 🔊 🔒), taken from the emoji/symbol font where
// the UI font lacks them; ImWchar is 32 bits wide for those above U+FFFF (IMGUI_USE_WCHAR32).
constexpr ImWchar SYMBOL_RANGES[] = {0x2022,  0x2022,  0x21BB,  0x21BB,  0x25CF,  0x25CF,  0x26A0,
                                     0x26A0,  0x2714,  0x2714,  0x2716,  0x2716,  0x2728,  0x2728,
                                     0x1F3A4, 0x1F3A4, 0x1F4AC, 0x1F4AC, 0x1F507, 0x1F507, 0x1F50A,
                                     0x1F50A, 0x1F512, 0x1F512, 0};
// The one-purpose styles hold only what they draw (a 32-point glyph at 300 % is a hundred pixels
// tall), with the blank and the question mark that the toolkit falls back on. The code: digits.
constexpr ImWchar DIGIT_RANGES[] = {0x0020, 0x0020, 0x0030, 0x0039, 0x003F, 0x003F, 0};
// The ID: the settings keep any nine bytes as one, so it draws what the text does; at its full size
// only plain ASCII, the rest (rare, and a thousand glyphs) at half that size.
constexpr ImWchar ASCII_RANGES[] = {0x0020, 0x007E, 0};
constexpr float ID_REST_POINTS = 16.0f;
// The icon buttons: ↻.
constexpr ImWchar ICON_RANGES[] = {0x0020, 0x0020, 0x003F, 0x003F, 0x21BB, 0x21BB, 0};
// The icons of cards and toggle cells: ✨ 🎤 💬 🔇 🔊 🔒.
constexpr ImWchar ICON_SYMBOL_RANGES[] = {0x0020,  0x0020,  0x003F,  0x003F,  0x2728,  0x2728,
                                          0x1F3A4, 0x1F3A4, 0x1F4AC, 0x1F4AC, 0x1F507, 0x1F507,
                                          0x1F50A, 0x1F50A, 0x1F512, 0x1F512, 0};
// The sharing banner's title: plain English and ●.
constexpr ImWchar TITLE_RANGES[] = {0x0020, 0x007E, 0x25CF, 0x25CF, 0};

constexpr const char* UI_FACES[] = {"Segoe UI", "Tahoma"};
constexpr const char* MONO_FACES[] = {"Consolas", "Courier New"};
constexpr const char* SYMBOL_FACES[] = {"Segoe UI Emoji", "Segoe UI Symbol"};

enum class Face { Regular, Bold, Mono, MonoBold };

struct Style {
  ImFont* Fonts::*slot;
  Face face;
  float points;
  const ImWchar* ranges = TEXT_RANGES;
  const ImWchar* symbol_ranges = SYMBOL_RANGES;  // taken from the symbol faces; none: no symbols
  float rest_points = 0.0f;  // the text's other characters, from the same face at this size; 0: none
};

// The first one added is the toolkit's default font: the body text.
constexpr Style STYLES[] = {
    {&Fonts::body, Face::Regular, 12.5f},
    {&Fonts::strong, Face::Bold, 12.5f},
    {&Fonts::tiny, Face::Regular, 11.0f},
    {&Fonts::small, Face::Regular, 12.0f},
    {&Fonts::small_strong, Face::Bold, 12.0f},
    {&Fonts::note, Face::Regular, 13.0f},
    {&Fonts::note_strong, Face::Bold, 13.0f},
    {&Fonts::heading, Face::Bold, 14.0f},
    {&Fonts::large, Face::Regular, 15.0f},
    {&Fonts::title, Face::Bold, 15.0f, TITLE_RANGES, TITLE_RANGES},
    {&Fonts::icon, Face::Regular, 16.0f, ICON_RANGES, ICON_RANGES},
    {&Fonts::symbol, Face::Regular, 18.0f, ICON_SYMBOL_RANGES, ICON_SYMBOL_RANGES},
    {&Fonts::mono, Face::Mono, 12.0f},
    {&Fonts::mono_strong, Face::MonoBold, 12.0f},
    {&Fonts::code, Face::Mono, 26.0f, DIGIT_RANGES, nullptr},
    {&Fonts::id, Face::MonoBold, 32.0f, ASCII_RANGES, nullptr, ID_REST_POINTS},
};

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A family as installed: its bold only when that is a face of its own, not the regular one that the
// system would embolden when drawing (the atlas gets the bytes, not the drawing).
struct Family {
  SystemFace regular;
  std::optional<SystemFace> bold;
};

std::optional<SystemFace> usable_face(FontSource& source, const std::string& name, bool bold) {
  auto face = source.find(name, bold);
  if (!face || !face->bytes || !font_file::usable(*face->bytes)) return std::nullopt;
  return face;
}

std::optional<Family> family(FontSource& source, const std::string& name, bool stand_in) {
  auto regular = usable_face(source, name, false);
  if (!regular || (!stand_in && !same_name(regular->name, name))) return std::nullopt;
  Family found{*regular, std::nullopt};
  auto bold = usable_face(source, name, true);
  if (bold && same_name(bold->name, regular->name) && *bold->bytes != *regular->bytes) found.bold = bold;
  return found;
}

const SystemFace* first_bold(const std::vector<Family>& families) {
  for (const Family& each : families)
    if (each.bold) return &*each.bold;
  return nullptr;
}

std::vector<bool> glyphs(FontSource& source, const SystemFace& face) {
  std::vector<bool> has = source.has_glyphs(face, WINDOW_SYMBOLS);
  has.resize(WINDOW_SYMBOLS.size(), false);
  return has;
}

const FontFile& face_of(const FontFaces& faces, Face face) {
  switch (face) {
    case Face::Bold:
      return faces.bold ? faces.bold : faces.regular;
    case Face::Mono:
      return faces.mono ? faces.mono : faces.regular;
    case Face::MonoBold:
      return faces.mono_bold ? faces.mono_bold : faces.mono ? faces.mono : faces.regular;
    case Face::Regular:
      break;
  }
  return faces.regular;
}

ImFont* add(ImGuiIO& io, const FontFaces& faces, const Style& style, float scale) {
  const float pixels = style.points * scale;
  if (!faces.regular) {
    // The toolkit's own font still takes each style's size.
    ImFontConfig config;
    config.SizePixels = pixels;
    return io.Fonts->AddFontDefault(&config);
  }
  const FontFile& face = face_of(faces, style.face);
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes stay with Fonts::faces
  // Sharper steps across at 100 % and 150 %; from 200 % on the pixels are fine enough, and a
  // second horizontal sample would double a texture that grows with the square of the scale.
  config.OversampleH = scale < 2.0f ? 2 : 1;
  ImFont* font = io.Fonts->AddFontFromMemoryTTF(
      const_cast<char*>(face->data()), static_cast<int>(face->size()), pixels, &config, style.ranges);
  if (style.rest_points > 0.0f) {
    // Merged glyphs keep their own size on the font's baseline; those it has are not added again.
    // What the face lacks comes from the strong text's face, as in that text.
    ImFontConfig rest = config;
    rest.MergeMode = true;
    for (const FontFile& from : {face, face_of(faces, Face::Bold)}) {
      io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(from->data()), static_cast<int>(from->size()),
                                     style.rest_points * scale, &rest, TEXT_RANGES);
    }
  }
  if (!style.symbol_ranges) return font;
  for (const auto& symbols : faces.symbols) {
    ImFontConfig merge;
    merge.FontDataOwnedByAtlas = false;
    merge.MergeMode = true;
    merge.OversampleH = 1;
    io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(symbols->data()), static_cast<int>(symbols->size()),
                                   pixels, &merge, style.symbol_ranges);
  }
  return font;
}

// The glyphs were rasterized at the window's pixel density; measured in points, the panels' sizes
// hold at every scale while the texture keeps its detail.
void measure_in_points(ImFont& font, float points_per_pixel) {
  const float k = points_per_pixel;
  font.FontSize *= k;
  font.Ascent *= k;
  font.Descent *= k;
  font.FallbackAdvanceX *= k;
  for (ImFontGlyph& glyph : font.Glyphs) {
    glyph.AdvanceX *= k;
    glyph.X0 *= k;
    glyph.Y0 *= k;
    glyph.X1 *= k;
    glyph.Y1 *= k;
  }
  for (float& advance : font.IndexAdvanceX) advance *= k;
}

// Each style, just built in pixels, measured in its points: the same numbers every time the atlas
// is built.
void measure_in_points(ImFontAtlas& atlas) {
  for (int i = 0; i < atlas.Fonts.Size && i < static_cast<int>(std::size(STYLES)); ++i)
    measure_in_points(*atlas.Fonts[i], STYLES[i].points / atlas.Fonts[i]->FontSize);
}

}  // namespace

FontFaces choose_faces(FontSource& source) {
  std::vector<Family> ui;
  for (const char* name : UI_FACES)
    if (auto found = family(source, name, false)) ui.push_back(std::move(*found));
  if (ui.empty())
    if (auto stand_in = family(source, UI_FACES[0], true)) ui.push_back(std::move(*stand_in));
  if (ui.empty()) return {};
  std::vector<Family> mono;
  for (const char* name : MONO_FACES)
    if (auto found = family(source, name, false)) mono.push_back(std::move(*found));

  FontFaces faces;
  faces.regular = ui.front().regular.bytes;
  const SystemFace* ui_bold = first_bold(ui);
  faces.bold = ui_bold ? ui_bold->bytes : faces.regular;
  faces.mono = mono.empty() ? faces.regular : mono.front().regular.bytes;
  // The ID keeps its weight before its monospace: a UI face's digits are as wide as each other.
  const SystemFace* mono_bold = first_bold(mono);
  if (!mono_bold) mono_bold = ui_bold;
  faces.mono_bold = mono_bold ? mono_bold->bytes : faces.mono;

  // The symbols go into regular and strong text alike: a glyph counts as there when both have it.
  std::vector<bool> covered = glyphs(source, ui.front().regular);
  if (ui_bold) {
    const std::vector<bool> strong = glyphs(source, *ui_bold);
    for (std::size_t i = 0; i < covered.size(); ++i) covered[i] = covered[i] && strong[i];
  }
  for (const char* name : SYMBOL_FACES) {
    auto face = usable_face(source, name, false);
    if (!face || !same_name(face->name, name)) continue;
    const std::vector<bool> has = glyphs(source, *face);
    bool adds = false;
    for (std::size_t i = 0; i < covered.size(); ++i) {
      if (has[i] && !covered[i]) adds = covered[i] = true;
    }
    if (adds) faces.symbols.push_back(face->bytes);
  }
  return faces;
}

Fonts load_fonts(ImGuiIO& io, const FontFaces& faces, float scale) {
  Fonts fonts;
  fonts.faces = faces;
  fonts.scale = scale > 0.0f ? scale : 1.0f;
  io.Fonts->Clear();
  for (const Style& style : STYLES) fonts.*style.slot = add(io, faces, style, fonts.scale);
  io.Fonts->Build();
  measure_in_points(*io.Fonts);
  return fonts;
}

bool FontTexture::due(ImFontAtlas& atlas) {
  if (uploaded_) return false;
  if (atlas.TexPixelsAlpha8 == nullptr && atlas.IsBuilt()) {
    // Built again from the same faces and sizes, the glyphs come out as before.
    atlas.Build();
    measure_in_points(atlas);
  }
  return true;
}

void FontTexture::made(ImFontAtlas& atlas) {
  atlas.ClearTexData();
  uploaded_ = true;
}

const Fonts& fonts() {
  static const Fonts none;
  if (ImGui::GetCurrentContext() == nullptr) return none;
  const auto* bound = static_cast<const Fonts*>(ImGui::GetIO().UserData);
  return bound != nullptr ? *bound : none;
}

void bind_fonts(const Fonts* fonts) { ImGui::GetIO().UserData = const_cast<Fonts*>(fonts); }

ImFont* or_current(ImFont* font) { return font != nullptr ? font : ImGui::GetFont(); }

FontScope::FontScope(ImFont* font) : pushed_(font != nullptr) {
  if (pushed_) ImGui::PushFont(font);
}

FontScope::~FontScope() {
  if (pushed_) ImGui::PopFont();
}

}  // namespace ui
