/*
 * Checks that each UiCommand variant is written as compact JSON and read back equal. Variants
 * without a payload are written as a bare string; the others are written as an object with one
 * member. A second test shows that escapes keep chat text on one line. The edge-case table reads
 * each text and compares either the command written back, prefixed with "= ", or the exact error
 * text with its line and column.
 */
#include <gtest/gtest.h>

#include <string>

#include "viewjson/viewjson.h"

namespace {

// The variant names, in the order the unknown-variant errors list them; this must change whenever
// a variant is added, removed or reordered.
const std::string ALL_NAMES =
    "`Kick`, `KickAll`, `NewCode`, `Chat`, `ChatRead`, `SetAllowAi`, `AiOffSession`, `HideGuide`, "
    "`SetPassword`, `RemovePassword`, `SetAudio`, `DismissError`";

TEST(UiCommandJson, EveryCommandIsWrittenCompactlyAndReadsBack) {
  struct Case {
    UiCommand command;
    std::string written;
  };
  const Case cases[] = {
      {{UiCommand::Kick{7}}, R"({"Kick":7})"},
      {{UiCommand::Kick{4294967295u}}, R"({"Kick":4294967295})"},
      {{UiCommand::KickAll{}}, R"("KickAll")"},
      {{UiCommand::NewCode{}}, R"("NewCode")"},
      {{UiCommand::Chat{"hello"}}, R"({"Chat":"hello"})"},
      {{UiCommand::ChatRead{}}, R"("ChatRead")"},
      {{UiCommand::SetAllowAi{true}}, R"({"SetAllowAi":true})"},
      {{UiCommand::SetAllowAi{false}}, R"({"SetAllowAi":false})"},
      {{UiCommand::AiOffSession{}}, R"("AiOffSession")"},
      {{UiCommand::HideGuide{}}, R"("HideGuide")"},
      {{UiCommand::SetPassword{"p\u00e4ss word"}}, "{\"SetPassword\":\"p\xC3\xA4ss word\"}"},
      {{UiCommand::RemovePassword{}}, R"("RemovePassword")"},
      {{UiCommand::SetAudio{{true, false, std::nullopt, "Speakers (USB)"}}},
       R"j({"SetAudio":{"mic":true,"speaker":false,"input":null,"output":"Speakers (USB)"}})j"},
      {{UiCommand::DismissError{}}, R"("DismissError")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewjson::write_ui_command(c.command), c.written);
    auto read = viewjson::read_ui_command(c.written);
    // ASSERT ends the test on a read error, so *read is never used on a failed result; the error
    // text is streamed to explain it.
    ASSERT_TRUE(read) << c.written << ": " << read.error();
    EXPECT_EQ(*read, c.command) << c.written;
  }
}

TEST(UiCommandJson, ChatTextWithQuotesBackslashesAndLineBreaksStaysOneLine) {
  const UiCommand chat{UiCommand::Chat{"say \"hi\"\\\r\nnext\tline\x01"}};
  const std::string written = viewjson::write_ui_command(chat);
  EXPECT_EQ(written, R"({"Chat":"say \"hi\"\\\r\nnext\tline\u0001"})");
  EXPECT_EQ(written.find('\n'), std::string::npos);
  auto read = viewjson::read_ui_command(written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, chat);
}

TEST(UiCommandJson, EdgeCasesOfReading) {
  struct Row {
    const char* what;
    std::string text;
    std::string expected;  // "= " and the command written back, or the error text
  };
  const Row rows[] = {
      {"unit variant as a string", R"("KickAll")", R"(= "KickAll")"},
      {"unit variant as an object with null", R"({"KickAll":null})", R"(= "KickAll")"},
      {"white space around and between", " \t{ \"Kick\" :\r\n 3 }\n", R"(= {"Kick":3})"},
      {"kick 0", R"({"Kick":0})", R"(= {"Kick":0})"},
      {"audio without devices: default devices", R"({"SetAudio":{"mic":true,"speaker":false}})",
       R"(= {"SetAudio":{"mic":true,"speaker":false,"input":null,"output":null}})"},
      {"audio with an unknown member", R"({"SetAudio":{"speaker":true,"x":[1],"mic":false}})",
       R"(= {"SetAudio":{"mic":false,"speaker":true,"input":null,"output":null}})"},
      {"escaped chat text", R"({"Chat":"\u00e9\ud83d\ude00"})", "= {\"Chat\":\"\xC3\xA9\xF0\x9F\x98\x80\"}"},

      {"bare Kick", R"("Kick")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {"bare Chat", R"("Chat")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {"kick -1", R"({"Kick":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {"kick past u32", R"({"Kick":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {"kick as a fraction", R"({"Kick":3.0})",
       "invalid type: floating point `3.0`, expected u32 at line 1 column 11"},
      {"kick as a string", R"({"Kick":"3"})",
       R"(invalid type: string "3", expected u32 at line 1 column 11)"},
      {"name in lower case", R"("kickall")",
       "unknown variant `kickall`, expected " + ALL_NAMES + " at line 1 column 9"},
      {"object name in lower case", R"({"setaudio":null})",
       "unknown variant `setaudio`, expected " + ALL_NAMES + " at line 1 column 11"},
      {"payload where none belongs", R"({"NewCode":1})",
       "invalid type: integer `1`, expected unit at line 1 column 12"},
      {"no payload where one belongs", R"({"SetAllowAi":null})",
       "invalid type: unit value, expected a boolean at line 1 column 18"},
      {"text for a flag", R"({"SetAllowAi":"yes"})",
       R"(invalid type: string "yes", expected a boolean at line 1 column 19)"},
      {"audio missing speaker", R"({"SetAudio":{"mic":true}})",
       "missing field `speaker` at line 1 column 24"},
      {"second member", R"({"KickAll":null,"NewCode":null})", "expected value at line 1 column 15"},
      {"object not closed", R"({"KickAll":null)", "EOF while parsing an object at line 1 column 15"},
      {"object without a member", "{}", "expected value at line 1 column 2"},
      {"an array", R"(["KickAll"])", "expected value at line 1 column 1"},
      {"a number", "5", "expected value at line 1 column 1"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"second value on the line", R"("KickAll" "NewCode")", "trailing characters at line 1 column 11"},
      {"second object on the line", R"({"Kick":1}{"Kick":2})", "trailing characters at line 1 column 11"},
      {"raw line break in a text", "{\"Chat\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
  };
  for (const auto& row : rows) {
    auto read = viewjson::read_ui_command(row.text);
    // Writing an accepted command back turns each accepted form into its canonical text, so one
    // string comparison checks both success and failure.
    const std::string got = read ? "= " + viewjson::write_ui_command(*read) : read.error();
    EXPECT_EQ(got, row.expected) << row.what << ": " << testing::PrintToString(row.text);
  }
}

}  // namespace
