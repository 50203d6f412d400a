// The system's case mapping behind textcase: what the native build's table does not cover (Latin
// Extended-B, Vietnamese, accented Greek, Armenian, full-width letters) comes from Windows.
#include "platform/textcase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* what;
  const char* lower;
  const char* upper;
};

TEST(SystemCase, EveryScriptMapsBothWays) {
  const Case cases[] = {
      {"Latin", "anna", "ANNA"},
      {"Latin-1", "\u00E0\u00E9\u00FE", "\u00C0\u00C9\u00DE"},
      {"Latin Extended-A", "\u0142\u0151\u017E", "\u0141\u0150\u017D"},
      {"Latin Extended-B", "\u0180\u01A1\u01B0\u01CE\u0259", "\u0243\u01A0\u01AF\u01CD\u018F"},
      {"the DŽ digraph", "\u01C6", "\u01C4"},
      {"Vietnamese", "\u1EA1\u1EBF\u1EF9\u0111", "\u1EA0\u1EBE\u1EF8\u0110"},
      {"accented Greek", "\u03AC\u03AD\u03AE\u03AF\u03CC\u03CD\u03CE", "\u0386\u0388\u0389\u038A\u038C\u038E\u038F"},
      {"Greek with diaeresis", "\u03CA\u03CB", "\u03AA\u03AB"},
      {"Cyrillic", "\u0436\u0451\u0457\u04D9", "\u0416\u0401\u0407\u04D8"},
      {"Armenian", "\u0561\u0562", "\u0531\u0532"},
      {"Georgian capitals", "\u2D00", "\u10A0"},
      {"full width", "\uFF41\uFF5A", "\uFF21\uFF3A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textcase::upper(c.lower), c.upper) << c.what;
    EXPECT_EQ(textcase::lower(c.upper), c.lower) << c.what;
  }
}

TEST(SystemCase, TheUserLanguageDoesNotTurnIntoTurkish) {
  // The invariant mapping: i and I pair with each other; the dotless ı goes up to I.
  EXPECT_EQ(textcase::upper("i\u0131"), "II");
  EXPECT_EQ(textcase::lower("I"), "i");
}

TEST(SystemCase, TheLongerUpperCaseFormsStillCome) {
  EXPECT_EQ(textcase::upper("\u00DF"), "SS");
  EXPECT_EQ(textcase::upper("Stra\u00DFe \uFB02\u00FC"), "STRASSE FL\u00DC");
}

}  // namespace
