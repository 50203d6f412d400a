// The installed faces through GDI under wine, with the test environment's faces registered under
// the Windows names (scripts/lib/wine-env.sh): what the window's font choice gets to work with.
#include <gtest/gtest.h>

#include "ui/font_file.h"
#include "ui/fonts.h"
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

}  // namespace
