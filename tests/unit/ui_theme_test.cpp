// The window's fonts: found in the fonts folder with the symbols merged in, or the toolkit's own.
#include <gtest/gtest.h>

#include <filesystem>

#include "imgui.h"
#include "testenv.h"
#include "ui/theme.h"

namespace {

// A system font of the test machine stands in for the Windows ones.
const std::filesystem::path SAMPLE_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontsTest : public testing::Test {
 protected:
  FontsTest() : context_(ImGui::CreateContext()) {}
  ~FontsTest() override { ImGui::DestroyContext(context_); }

  // The atlas must build whatever was found.
  static void build_atlas() {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ASSERT_NE(pixels, nullptr);
  }

  testenv::TempFolder dir;

 private:
  ImGuiContext* context_;
};

TEST_F(FontsTest, AFolderWithoutTheFontsOrNoFolderGivesTheToolkitsOwnFont) {
  for (const std::string& folder : {std::string(), dir.utf8(), dir.utf8() + "/missing"}) {
    ui::Fonts fonts = ui::load_fonts(ImGui::GetIO(), folder);
    EXPECT_EQ(fonts.body, nullptr) << folder;
    EXPECT_EQ(fonts.id, nullptr) << folder;
    EXPECT_TRUE(fonts.files.empty());
  }
  build_atlas();
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.size(), 1);  // the default font, added by the build
}

TEST_F(FontsTest, TheFallbackUiFontGetsTheSymbolFontsGlyphsMergedIn) {
  if (!std::filesystem::exists(SAMPLE_FONT)) GTEST_SKIP() << "no sample font on this machine";
  std::filesystem::copy_file(SAMPLE_FONT, dir.path() / "tahoma.ttf");
  std::filesystem::copy_file(SAMPLE_FONT, dir.path() / "seguisym.ttf");
  ui::Fonts fonts = ui::load_fonts(ImGui::GetIO(), dir.utf8());
  build_atlas();
  ASSERT_NE(fonts.body, nullptr);
  for (ImFont* font : {fonts.body, fonts.strong, fonts.small_strong, fonts.symbol, fonts.id, fonts.mono})
    ASSERT_NE(font, nullptr);
  EXPECT_FLOAT_EQ(fonts.heading->FontSize, 14.0f);
  EXPECT_FLOAT_EQ(fonts.id->FontSize, 32.0f);
  EXPECT_NE(fonts.body->FindGlyphNoFallback(U'\u2714'), nullptr);
  EXPECT_NE(fonts.symbol->FindGlyphNoFallback(U'\u26A0'), nullptr);
  // The ID's font holds digits only.
  EXPECT_NE(fonts.id->FindGlyphNoFallback(U'7'), nullptr);
  EXPECT_EQ(fonts.id->FindGlyphNoFallback(U'\u2714'), nullptr);
}

}  // namespace
