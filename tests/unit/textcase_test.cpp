// Upper and lower case: the cases every build maps alike (natively its table, on Windows the
// system's), and the longer upper-case forms that the one-for-one mapping leaves out.
#include "platform/textcase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* text;
  const char* mapped;
};

TEST(TextCase, UpperGivesTheFullUpperCaseForm) {
  const Case cases[] = {
      {"anna", "ANNA"},
      {"\u00E9mile", "\u00C9MILE"},                // é
      {"\u0131", "I"},                             // dotless ı: plain I, not the dotted capital
      {"i", "I"},                                  // and i the same, whatever the user's language
      {"\u00DF", "SS"},                            // ß
      {"stra\u00DFe", "STRASSE"},
      {"\uFB01x", "FIX"},                          // the ﬁ ligature
      {"\u0149", "\u02BCN"},                       // ŉ
      {"\u1FB3", "\u0391\u0399"},                  // ᾳ, alpha with iota below
      {"\u1F80", "\u1F08\u0399"},                  // ᾀ: by the rule of its block
      {"\u1FAF", "\u1F6F\u0399"},
      {"\u0390", "\u0399\u0308\u0301"},            // ΐ
      {"\u03C2\u03AC", "\u03A3\u0386"},            // final sigma, alpha with tonos
      {"\u00FF\u00B5", "\u0178\u039C"},            // ÿ, micro sign
      {"\u0436\u0451", "\u0416\u0401"},            // ж, ё
      {"\u0142\u017C", "\u0141\u017B"},            // ł, ż
      {"7 up!", "7 UP!"},
      {"a\xFF" "b", "A\xFF" "B"},                  // a byte that is no UTF-8 stays
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(textcase::upper(c.text), c.mapped) << c.text;
}

TEST(TextCase, LowerIsTheSimpleLowerCase) {
  const Case cases[] = {
      {"ANNA", "anna"},
      {"\u00C0\u00C9\u00DE", "\u00E0\u00E9\u00FE"},  // À É Þ
      {"\u0178", "\u00FF"},                          // Ÿ
      {"\u0132\u0139\u017D", "\u0133\u013A\u017E"},  // Ĳ Ĺ Ž
      {"\u03A3\u0386\u038F", "\u03C3\u03AC\u03CE"},  // Σ Ά Ώ
      {"\u0416\u0401", "\u0436\u0451"},              // Ж Ё
      {"\u00DF", "\u00DF"},                          // ß has no longer lower case
      {"A\xC3", "a\xC3"},                            // a cut-off sequence stays
  };
  for (const Case& c : cases) EXPECT_EQ(textcase::lower(c.text), c.mapped) << c.text;
}

}  // namespace
