#include "ui/theme.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "platform/fileio.h"

namespace ui {
namespace {

ImVec4 colour(int r, int g, int b, int a = 255) {
  return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                static_cast<float>(b) / 255.0f, static_cast<float>(a) / 255.0f);
}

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
// The ID and the code are digits: large sizes stay small in the atlas.
constexpr ImWchar DIGIT_RANGES[] = {0x0020, 0x007E, 0};
constexpr std::size_t MAX_FONT_FILE = 64u << 20;

using FontFile = std::shared_ptr<const std::string>;

// The first of the names that exists in the folder and can be read.
std::optional<FontFile> read_first(const std::string& dir, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto bytes = fileio::read_file(dir + "/" + name, MAX_FONT_FILE);
    if (bytes && *bytes && !(*bytes)->empty()) return std::make_shared<const std::string>(std::move(**bytes));
  }
  return std::nullopt;
}

struct Faces {
  FontFile regular, bold, mono, mono_bold;
  std::vector<FontFile> symbols;
};

ImFont* add(ImGuiIO& io, const Faces& faces, const FontFile& face, float size, bool digits_only = false) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes stay with Fonts::files
  config.OversampleH = 2;
  auto* data = const_cast<char*>(face->data());
  ImFont* font = io.Fonts->AddFontFromMemoryTTF(data, static_cast<int>(face->size()), size, &config,
                                                digits_only ? DIGIT_RANGES : TEXT_RANGES);
  if (digits_only) return font;
  for (const auto& symbols : faces.symbols) {
    ImFontConfig merge;
    merge.FontDataOwnedByAtlas = false;
    merge.MergeMode = true;
    merge.OversampleH = 1;
    io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(symbols->data()), static_cast<int>(symbols->size()),
                                   size, &merge, SYMBOL_RANGES);
  }
  return font;
}

}  // namespace

void apply_theme(ImGuiStyle& style) {
  ImGui::StyleColorsLight(&style);
  auto* c = style.Colors;
  c[ImGuiCol_Text] = colour(17, 24, 39);
  c[ImGuiCol_TextDisabled] = colour(107, 114, 128);
  c[ImGuiCol_FrameBg] = colour(248, 250, 252);
  c[ImGuiCol_FrameBgHovered] = colour(241, 243, 246);
  c[ImGuiCol_FrameBgActive] = colour(248, 250, 252);
  c[ImGuiCol_WindowBg] = colour(255, 255, 255);
  c[ImGuiCol_PopupBg] = colour(255, 255, 255);
  c[ImGuiCol_ChildBg] = colour(0, 0, 0, 0);
  c[ImGuiCol_Border] = colour(213, 219, 227);
  c[ImGuiCol_BorderShadow] = colour(0, 0, 0, 0);
  c[ImGuiCol_Button] = colour(255, 255, 255);
  c[ImGuiCol_ButtonHovered] = colour(241, 243, 246);
  c[ImGuiCol_ButtonActive] = colour(227, 232, 239);
  // The selection is solid accent, like every colour of the window; a hovered entry is pale blue.
  c[ImGuiCol_Header] = colour(37, 99, 235);
  c[ImGuiCol_HeaderHovered] = colour(219, 234, 254);
  c[ImGuiCol_HeaderActive] = colour(37, 99, 235);
  c[ImGuiCol_TextSelectedBg] = colour(37, 99, 235);
  c[ImGuiCol_CheckMark] = colour(37, 99, 235);
  c[ImGuiCol_NavHighlight] = colour(37, 99, 235);
  style.FrameBorderSize = 1.0f;
  style.FrameRounding = 8.0f;
  style.GrabRounding = 8.0f;
  style.PopupRounding = 8.0f;
  style.ItemSpacing = ImVec2(8.0f, 8.0f);
  style.FramePadding = ImVec2(12.0f, 6.0f);
  style.WindowBorderSize = 0.0f;
  style.ChildBorderSize = 0.0f;
  style.WindowRounding = 0.0f;
}

Fonts load_fonts(ImGuiIO& io, const std::string& fonts_dir) {
  Fonts fonts;
  if (fonts_dir.empty()) return fonts;
  Faces faces;
  // Segoe UI on Windows; Tahoma where it is missing (wine ships Tahoma).
  auto regular = read_first(fonts_dir, {"segoeui.ttf", "tahoma.ttf"});
  if (!regular) return fonts;  // the toolkit's own font, built into it
  faces.regular = *regular;
  faces.bold = read_first(fonts_dir, {"segoeuib.ttf", "tahomabd.ttf"}).value_or(faces.regular);
  faces.mono = read_first(fonts_dir, {"consola.ttf", "cour.ttf"}).value_or(faces.regular);
  faces.mono_bold = read_first(fonts_dir, {"consolab.ttf", "courbd.ttf"}).value_or(faces.mono);
  for (const char* name : {"seguiemj.ttf", "seguisym.ttf"})
    if (auto symbols = read_first(fonts_dir, {name})) faces.symbols.push_back(*symbols);

  // The first font added is the toolkit's default: the body text.
  fonts.body = add(io, faces, faces.regular, 12.5f);
  fonts.strong = add(io, faces, faces.bold, 12.5f);
  fonts.tiny = add(io, faces, faces.regular, 11.0f);
  fonts.small = add(io, faces, faces.regular, 12.0f);
  fonts.small_strong = add(io, faces, faces.bold, 12.0f);
  fonts.note = add(io, faces, faces.regular, 13.0f);
  fonts.note_strong = add(io, faces, faces.bold, 13.0f);
  fonts.heading = add(io, faces, faces.bold, 14.0f);
  fonts.large = add(io, faces, faces.regular, 15.0f);
  fonts.title = add(io, faces, faces.bold, 15.0f);
  fonts.icon = add(io, faces, faces.regular, 16.0f);
  fonts.symbol = add(io, faces, faces.regular, 18.0f);
  fonts.mono = add(io, faces, faces.mono, 12.0f);
  fonts.mono_strong = add(io, faces, faces.mono_bold, 12.0f);
  fonts.code = add(io, faces, faces.mono, 26.0f, true);
  fonts.id = add(io, faces, faces.mono_bold, 32.0f, true);
  fonts.files = {faces.regular, faces.bold, faces.mono, faces.mono_bold};
  fonts.files.insert(fonts.files.end(), faces.symbols.begin(), faces.symbols.end());
  return fonts;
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
