// The installed faces through GDI under wine, with the test environment's faces registered under
// the Windows names (scripts/lib/wine-env.sh): what the window's font choice gets to work with.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "font_tables.h"
#include "imgui.h"
#include "testenv.h"
#include "ui/font_file.h"
#include "ui/fonts.h"
#include "ui/render/renderer_win.h"
#include "ui/system_fonts.h"

namespace {

TEST(SystemFonts, FacesComeByNameWithTheirOwnBytesAndAStandInSaysItsName) {
  auto fonts = ui::system_fonts();
  auto regular = fonts->find("Segoe UI", false);
  auto bold = fonts->find("Segoe UI", true);
  ASSERT_TRUE(regular && bold) << "the test environment registers Segoe UI";
  EXPECT_EQ(regular->name, "Segoe UI");
  EXPECT_TRUE(font_file::usable(*regular->bytes));
  EXPECT_NE(*regular->bytes, *bold->bytes) << "the bold face is a file of its own";

  auto missing = fonts->find("No Such Face Anywhere", false);
  ASSERT_TRUE(missing) << "GDI always makes some font";
  EXPECT_NE(missing->name, "No Such Face Anywhere");
  EXPECT_FALSE(fonts->find(std::string(40, 'x'), false)) << "longer than a face name can be";
}

TEST(SystemFonts, GlyphsAreAnsweredInAndBeyondTheBasicPlane) {
  auto fonts = ui::system_fonts();
  auto text = fonts->find("Segoe UI", false);
  auto emoji = fonts->find("Segoe UI Emoji", false);
  ASSERT_TRUE(text && emoji);
  const std::u32string asked = U"A\u2014\u2728\U0001F512";
  EXPECT_EQ(fonts->has_glyphs(*text, asked), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(fonts->has_glyphs(*emoji, asked), (std::vector<bool>{true, true, true, true}));
}

TEST(SystemFonts, TheWindowGetsEveryFaceAndTheEmojiFaceForWhatTheUiFaceLacks) {
  auto fonts = ui::system_fonts();
  const ui::FontFaces faces = ui::choose_faces(*fonts);
  ASSERT_TRUE(faces.regular && faces.bold && faces.mono && faces.mono_bold);
  EXPECT_NE(*faces.regular, *faces.bold);
  EXPECT_NE(*faces.regular, *faces.mono);
  EXPECT_NE(*faces.mono, *faces.mono_bold);
  ASSERT_EQ(faces.symbols.size(), 1u);
  EXPECT_TRUE(font_file::has_glyph(*faces.symbols[0], U'\U0001F3A4'));
}

using font_tables::put;
using font_tables::Tables;

// A 'name' table that calls the face by a family of its own, in Windows' English.
std::string name_table(const std::string& family, const std::string& style) {
  const std::pair<std::uint32_t, std::string> names[] = {
      {1, family}, {2, style}, {4, family + " " + style}, {6, "QuorvaneTest-" + style}};
  std::string records, storage;
  for (const auto& [id, text] : names) {
    for (std::uint32_t value : {3u, 1u, 0x409u, id, static_cast<std::uint32_t>(text.size() * 2),
                                static_cast<std::uint32_t>(storage.size())})
      put(records, value, 2);
    for (char c : text) put(storage, static_cast<std::uint8_t>(c), 2);
  }
  std::string table;
  put(table, 0, 2);
  put(table, 4, 2);
  put(table, 6 + 12 * 4, 2);
  return table + records + storage;
}

// How wide the toolkit draws a W of the face: what a face read from the wrong tables gets wrong.
float w_advance(const std::string& font) {
  ImGuiContext* context = ImGui::CreateContext();
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  ImFont* made = ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<char*>(font.data()),
                                                            static_cast<int>(font.size()), 40.0f, &config);
  ImGui::GetIO().Fonts->Build();
  const ImFontGlyph* w = made->FindGlyphNoFallback(U'W');
  const float advance = w ? w->AdvanceX : 0.0f;
  ImGui::DestroyContext(context);
  return advance;
}

// A face of a collection file (as many East Asian Windows' UI faces are) comes as a font of its own:
// the system gives its table directory with offsets that count from the start of the collection.
TEST(SystemFonts, AFaceOfACollectionComesAsAFontOfItsOwn) {
  auto fonts = ui::system_fonts();
  // The test environment's single files, made into one collection under a family of its own.
  const auto ui_regular = fonts->find("Segoe UI", false), ui_bold = fonts->find("Segoe UI", true);
  ASSERT_TRUE(ui_regular && ui_bold);
  const std::string& regular = *ui_regular->bytes;
  const std::string& bold = *ui_bold->bytes;
  std::vector<Tables> faces;
  for (const auto& [font, style] : {std::pair{regular, "Regular"}, std::pair{bold, "Bold"}}) {
    Tables tables = font_tables::of(font);
    for (auto& [tag, bytes] : tables)
      if (tag == "name") bytes = name_table("Quorvane Collection Test", style);
    faces.push_back(std::move(tables));
  }
  testenv::TempFolder folder;
  const std::filesystem::path file = folder.path() / "collection.ttc";
  testenv::write_bytes(file, font_tables::collection(faces));
  ASSERT_EQ(AddFontResourceExW(file.wstring().c_str(), FR_PRIVATE, nullptr), 2);

  for (const auto& [wants_bold, original] : {std::pair{false, regular}, std::pair{true, bold}}) {
    SCOPED_TRACE(wants_bold ? "bold" : "regular");
    auto face = fonts->find("Quorvane Collection Test", wants_bold);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->name, "Quorvane Collection Test");
    ASSERT_TRUE(face->bytes);
    EXPECT_TRUE(font_file::usable(*face->bytes));
    EXPECT_TRUE(font_file::has_glyph(*face->bytes, U'\u2014'));
    EXPECT_EQ(w_advance(*face->bytes), w_advance(original));
  }
  RemoveFontResourceExW(file.wstring().c_str(), FR_PRIVATE, nullptr);
}

// The glyphs as the panels measure them and as the texture holds them.
std::vector<float> glyph_table(const ImFontAtlas& atlas) {
  std::vector<float> table;
  for (const ImFont* font : atlas.Fonts) {
    table.push_back(font->FontSize);
    for (const ImFontGlyph& g : font->Glyphs)
      table.insert(table.end(), {static_cast<float>(g.Codepoint), g.AdvanceX, g.X0, g.Y1, g.U0, g.V1});
  }
  return table;
}

// A window of its own for each renderer: a window keeps the first OpenGL pixel format it gets.
class PlainWindow {
 public:
  PlainWindow() {
    WNDCLASSW wc{};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = CLASS_NAME;
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, CLASS_NAME, L"fonts", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr,
                              wc.hInstance, nullptr);
    if (window_) ShowWindow(window_, SW_SHOWNOACTIVATE);
  }
  ~PlainWindow() {
    if (window_) DestroyWindow(window_);
    UnregisterClassW(CLASS_NAME, GetModuleHandleW(nullptr));
  }
  PlainWindow(const PlainWindow&) = delete;
  PlainWindow& operator=(const PlainWindow&) = delete;
  HWND get() const { return window_; }

 private:
  static constexpr const wchar_t* CLASS_NAME = L"QuorvaneFontsTest";
  HWND window_ = nullptr;
};

ui::render::Made first_of(std::unique_ptr<ui::render::AdapterSource> source) {
  if (source->adapters().empty()) return std::unexpected(std::string("no adapter"));
  return source->make(0);
}

// Every renderer makes its font texture from the atlas's pixels and lets them go; one made again
// (a lost device) gets them back, built again with the same glyphs; new fonts make a new texture.
// Direct3D 12 does it as OpenGL does (its objects made in its first frame), but vkd3d under this
// wine stops the process while it makes a device, so only real Windows shows it.
TEST(FontTexture, EveryRendererLetsThePixelsGoAndAGainMadeOneGetsThemBack) {
  const ui::FontFaces faces = ui::choose_faces(*ui::system_fonts());
  const struct {
    const char* what;
    std::function<ui::render::Made(HWND)> make;
  } renderers[] = {
      {"OpenGL", [](HWND window) { return ui::render::make_opengl(window); }},
      {"Vulkan", [](HWND window) { return first_of(ui::render::vulkan_adapters(window)); }},
  };
  for (const auto& renderer : renderers) {
    SCOPED_TRACE(renderer.what);
    PlainWindow window;
    ASSERT_NE(window.get(), nullptr);
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ui::Fonts fonts = ui::load_fonts(ImGui::GetIO(), faces, 1.5f);
    const std::vector<float> built = glyph_table(atlas);
    for (int made = 0; made < 2; ++made) {
      ui::render::Made drawn = renderer.make(window.get());
      ASSERT_TRUE(drawn) << drawn.error();
      (*drawn)->new_frame();
      EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr) << made;
      EXPECT_EQ(atlas.TexPixelsRGBA32, nullptr) << made;
      EXPECT_NE(atlas.TexID, nullptr) << made;
      EXPECT_EQ(glyph_table(atlas), built) << made;
      if (made == 1) {
        fonts = ui::load_fonts(ImGui::GetIO(), faces, 2.0f);
        (*drawn)->fonts_changed();
        (*drawn)->new_frame();
        EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
        EXPECT_NE(glyph_table(atlas), built);
      }
    }
    ImGui::DestroyContext(context);
  }
}

}  // namespace
