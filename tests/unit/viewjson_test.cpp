/*
 * Tests the viewjson reader and writer for the host view and its parts by comparing against exact
 * expected texts. Each reader returns a std::expected, and outcome folds it into one string:
 * either the value written back with a "= " prefix, or the error text. That lets a single table of
 * Rows check successes and refusals alike. The writing tests compare against EMPTY_VIEW and
 * hand-built texts byte for byte, and the round-trip test writes a full view, reads it, and writes
 * it again. The reading tests cover member order, unknown and duplicate members, the array form of
 * records, number ranges, error positions and the nesting limit.
 */
#include "viewjson/viewjson.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using namespace std::string_literals;

// Reads a text as one of the view's types: "= " and the value written back, or the error text.
enum class As { View, Viewer, Chat, Audio, Guide, Server };

// Turns a read into one comparable string. On success the value is written back with write_text,
// so a row's expectation checks both that reading succeeded and that the value read serialises to
// exactly the given text.
template <class T>
std::string outcome(const std::expected<T, std::string>& read) {
  // An error is returned as it stands, without the "= " prefix, so an error text can never be
  // taken for a successful result.
  if (!read) return read.error();
  return "= " + viewjson::write_text(*read);
}

// Dispatches to the reader selected by the row's As value; each case returns that reader's folded
// outcome.
std::string read_as(As as, std::string_view text) {
  switch (as) {
    case As::View:
      return outcome(viewjson::read_host_view(text));
    case As::Viewer:
      return outcome(viewjson::read_viewer_view(text));
    case As::Chat:
      return outcome(viewjson::read_chat_line(text));
    case As::Audio:
      return outcome(viewjson::read_audio_wanted(text));
    case As::Guide:
      return outcome(viewjson::read_guide_step(text));
    case As::Server:
      return outcome(viewjson::read_server_status(text));
  }
  // Reached only if as holds a value outside the enumerators. The "?" then matches no row's
  // expectation.
  return "?";
}

// One table row: a label for failure messages, the type to read as, the input text and the
// expected folded outcome.
struct Row {
  const char* what;
  As as;
  std::string text;
  std::string expected;  // "= " and the value written back, or the error text
};

void check(const Row& row) {
  // Prints the label and the input through PrintToString, so texts holding control or non-ASCII
  // bytes show escaped in a failure message.
  EXPECT_EQ(read_as(row.as, row.text), row.expected) << row.what << ": " << testing::PrintToString(row.text);
}

// The exact text write_host_view must produce for empty_view(): every member in fixed order, with
// empty lists, null options, false flags, and audio_devices as a pair of empty lists. Other tests
// derive variants from it by replacing values, so its member names and order must stay in step
// with the writer.
constexpr std::string_view EMPTY_VIEW =
    R"({"device_id":"123456789","access_code":"654321","server":"Connecting","viewers":[],)"
    R"("last_error":null,"last_activity":null,"chat":[],"chat_unread":0,"password_set":false,)"
    R"("password_locked_secs":null,"allow_ai":false,"guide":null,"audio_devices":[[],[]],)"
    R"("audio_wanted":{"mic":false,"speaker":false,"input":null,"output":null},"audio_error":null,)"
    R"("service":false,"chat_added":null})";

// The empty view with a scalar member's value replaced.
std::string view_with(std::string_view name, std::string_view value) {
  // Works on a copy, so EMPTY_VIEW itself is never changed and each call starts from the same
  // text.
  std::string text(EMPTY_VIEW);
  // The key includes the closing quote and the colon, so the name "chat" would match only "chat":
  // and never the start of "chat_unread" or "chat_added".
  std::string key = "\"" + std::string(name) + "\":";
  // The value starts right after the key. Every name the tests pass appears exactly once in
  // EMPTY_VIEW, so the first match is that member.
  std::size_t start = text.find(key) + key.size();
  // The value ends at the next comma or closing brace, so only scalar values can be replaced. For
  // example, view_with("chat_unread", "7") replaces the 0 between "chat_unread": and the following
  // comma with 7.
  return text.replace(start, text.find_first_of(",}", start) - start, value);
}

// A default HostView with only the two identifiers set. Because it must write as EMPTY_VIEW, every
// other default member must match the nulls, falses and empty lists there, including server
// writing as "Connecting".
HostView empty_view() {
  HostView view;
  view.device_id = "123456789";
  view.access_code = "654321";
  return view;
}

// Pins the writer's member order and default values in one comparison: adding, removing or
// reordering any member changes the text.
TEST(ViewJsonWrite, EmptyViewHasEveryMemberInOrder) {
  EXPECT_EQ(viewjson::write_host_view(empty_view()), EMPTY_VIEW);
}

TEST(ViewJsonWrite, TextsAreEscapedOntoOneLine) {
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x00\x01\x0b\x1f"s, R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f and \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 as they are",
       "\"\x7f and \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 as they are\""},
      // Bytes that are not UTF-8 would make the window refuse every view: each becomes U+FFFD.
      {"bad \xFF\xC3 end", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\""},
  };
  for (const auto& c : cases) {
    // Each text goes through the chat line's text member, and the other members stay fixed. The
    // expected output is therefore the case's written form spliced into a constant frame.
    ChatLine line{"09:05", "You", c.text, true};
    EXPECT_EQ(viewjson::write_chat_line(line),
              R"({"time":"09:05","from":"You","text":)" + c.written + R"(,"mine":true})")
        << testing::PrintToString(c.text);
  }
}

// A variant without a payload writes as its bare quoted name. Offline carries a text and writes as
// an object whose only member maps the variant name to that text.
TEST(ViewJsonWrite, ServerStatusIsANameOrAnObjectOfOneMember) {
  EXPECT_EQ(viewjson::write_server_status({ServerStatus::Connecting{}}), R"("Connecting")");
  EXPECT_EQ(viewjson::write_server_status({ServerStatus::Online{}}), R"("Online")");
  EXPECT_EQ(viewjson::write_server_status({ServerStatus::Offline{"no route"}}), R"({"Offline":"no route"})");
}

TEST(ViewJsonRoundTrip, FullViewIsByteIdentical) {
  // Fills every member with edge values: quotes, backslashes, CR LF, tabs, control bytes, the
  // largest u64, the largest u32 viewer id and both ends of the u16 range. A single
  // write-read-write pass then exercises escaping and numeric limits together.
  HostView view;
  view.device_id = "987654321";
  view.access_code = "012345";
  view.server.value = ServerStatus::Offline{"Connection refused (\"127.0.0.1:21116\")\nretrying"};
  view.viewers.push_back(ViewerView{7,
                                    "Ann \"the helper\"",
                                    "192.0.2.7:50123",
                                    4294967296ull,
                                    true,
                                    "Ship\\AI",
                                    {"screen", "voice"},
                                    true});
  // The second viewer holds the opposite edges: the largest u32 id, an empty name, zero
  // since_secs, no ai, no uses, and neither controlling nor recording.
  view.viewers.push_back(ViewerView{4294967295u, "", "[2001:db8::1]:443", 0, false, std::nullopt, {}, false});
  view.last_error = "Path C:\\Users\\ann\\x.txt\r\nnot found";
  view.last_activity = std::nullopt;
  view.chat.push_back(ChatLine{"09:05", "Ann \"the helper\"", "Type \"dir C:\\\" then\npress\tEnter", false});
  // The s suffix keeps the embedded NUL and the text after it; a plain literal converted to
  // std::string would stop at the NUL.
  view.chat.push_back(ChatLine{"09:06", "You", "bell\x07, nul\x00, esc\x1b, del\x7f"s, true});
  view.chat.push_back(ChatLine{"23:59", "You", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8 line", true});
  // The largest u64 must come back exactly. A trip through double could not hold 2^64-1, so this
  // checks that integers are read in full.
  view.chat_unread = std::numeric_limits<std::uint64_t>::max();
  view.password_set = true;
  view.password_locked_secs = 299;
  view.allow_ai = true;
  // The area holds 0, 65535 and two values in between to cover the u16 range. The empty type_text
  // must come back as an empty string.
  view.guide = GuideStep{3, 255, "Click \"Start\"", "", std::array<std::uint16_t, 4>{0, 100, 65535, 1000}};
  view.audio_devices = {{"Microphone (USB)", "Line In"}, {"Speakers \"HD\"", "Monitor of Null Output"}};
  view.audio_wanted = AudioWanted{true, false, "Line In", std::nullopt};
  view.audio_error = "device lost";
  view.service = true;
  view.chat_added = 1003;

  std::string first = viewjson::write_host_view(view);
  // The written view must be a single line with no line feed, carriage return or NUL, even though
  // several members hold them. The s suffix makes the search set include the NUL byte.
  EXPECT_EQ(first.find_first_of("\n\r\0"s), std::string::npos) << first;
  auto read = viewjson::read_host_view(first);
  ASSERT_TRUE(read) << read.error();
  // Reading must restore every member. Writing the result must then reproduce the first text byte
  // for byte, so each value has exactly one written form.
  EXPECT_EQ(*read, view);
  EXPECT_EQ(viewjson::write_host_view(*read), first);
}

// How the refusals read:
// - The position is where reading stopped: the line from 1, and the column as the number of
//   characters of that line read so far (0 when none), counting the byte that showed the fault. A
//   value of the wrong kind is named after reading it whole, except a list or an object, which is
//   named from its bracket alone (left unread). A missing field is found after the closing brace, a
//   short array after its closing bracket, a duplicate field after its name.
// - What was found: string "..." (quoted, with \" \\ \n \r \t \0 and \u{...} for characters that do
//   not print), integer `-1`, floating point `1.0` (shortest digits, never an exponent, ".0" when
//   whole), boolean `true`, unit value (null), sequence, map.
// - A number of the right kind outside the member's range (negative, or too large) is an "invalid
//   value: integer `...`, expected u8"; a fraction or an exponent is of the wrong kind (floating point).
// - An unknown variant lists the names as the contract says: "expected `Connecting`, `Online`,
//   `Offline`".
TEST(ViewJsonRead, EdgeCasesOfTheViewAndItsParts) {
  // 2^64-1 written out in decimal: the largest value chat_unread and chat_added accept, one below
  // the "past u64" row, which is read as a floating point and refused.
  const std::string u64_max = "18446744073709551615";
  // Worked positions: for "mic twice", {"mic":true,"mic" reaches column 17 at the closing quote of
  // the second name, where the duplicate shows. For "missing required member", {"mic":true} is 12
  // characters, so the missing field is reported at its closing brace. For "array form, short",
  // the closing bracket of ["09:05","You"] is character 15. A "-0" for chat_unread is accepted and
  // written back as 0.
  const Row rows[] = {
      // Members in any order, white space between all tokens, unknown members skipped whatever
      // they hold, names matched exactly.
      {"reordered, spaced", As::Audio, " \r\n\t{ \"speaker\" : true ,\n \"mic\" :false } \n",
       R"(= {"mic":false,"speaker":true,"input":null,"output":null})"},
      {"unknown member", As::Audio,
       R"({"mic":true,"extra":{"a":[1,-2.5e3,null,"x\u0041"],"b":{}},"speaker":false})",
       R"(= {"mic":true,"speaker":false,"input":null,"output":null})"},
      {"escaped name", As::Audio, R"({"m\u0069c":true,"speaker":false})",
       R"(= {"mic":true,"speaker":false,"input":null,"output":null})"},
      {"name in other case is unknown", As::Audio, R"({"MIC":true,"speaker":false})",
       "missing field `mic` at line 1 column 28"},
      {"no input and output: default devices", As::Audio, R"({"mic":true,"speaker":false})",
       R"(= {"mic":true,"speaker":false,"input":null,"output":null})"},
      {"null input", As::Audio, R"({"mic":true,"speaker":false,"input":null,"output":"Out"})",
       R"(= {"mic":true,"speaker":false,"input":null,"output":"Out"})"},
      {"mic twice", As::Audio, R"({"mic":true,"mic":false,"speaker":true})",
       "duplicate field `mic` at line 1 column 17"},
      {"missing required member", As::Audio, R"({"mic":true})",
       "missing field `speaker` at line 1 column 12"},

      // A record as the array of its values.
      {"array form", As::Chat, R"(["09:05","You","hi",true])",
       R"(= {"time":"09:05","from":"You","text":"hi","mine":true})"},
      {"array form, short", As::Chat, R"(["09:05","You"])",
       "invalid length 2, expected struct ChatLine with 4 elements at line 1 column 15"},
      {"array form, empty", As::View, "[]",
       "invalid length 0, expected struct HostView with 17 elements at line 1 column 2"},
      {"array form, long", As::Chat, R"(["09:05","You","hi",true,1])",
       "trailing characters at line 1 column 26"},
      {"array form, trailing comma", As::Chat, R"(["09:05","You","hi",true,])",
       "trailing comma at line 1 column 26"},
      {"array form with every value, recording too", As::Viewer, R"([1,"n","a",2,false,null,[],true])",
       R"(= {"id":1,"name":"n","addr":"a","since_secs":2,"controlling":false,"ai":null,"ai_uses":[],"recording":true})"},
      {"array form without recording", As::Viewer, R"([1,"n","a",2,false,null,[]])",
       "invalid length 7, expected struct ViewerView with 8 elements at line 1 column 27"},

      // ViewerView: recording may be missing, controlling may not.
      {"viewer without recording", As::Viewer,
       R"({"id":1,"name":"Ann","addr":"a","since_secs":5,"controlling":true,"ai":"X","ai_uses":["screen"]})",
       R"(= {"id":1,"name":"Ann","addr":"a","since_secs":5,"controlling":true,"ai":"X","ai_uses":["screen"],"recording":false})"},
      {"viewer without controlling", As::Viewer,
       R"({"id":1,"name":"Ann","addr":"a","since_secs":5,"ai":null,"ai_uses":[]})",
       "missing field `controlling` at line 1 column 70"},
      {"viewer id past u32", As::Viewer, R"({"id":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},

      // HostView: chat_added may be missing (a writer that did not count the lines) or null; a
      // writer that knows no chat_added skips it.
      {"view without chat_added", As::View,
       std::string(EMPTY_VIEW).replace(EMPTY_VIEW.find(R"(,"chat_added")"), 18, ""),
       "= " + std::string(EMPTY_VIEW)},
      {"chat_added past the kept lines", As::View, view_with("chat_added", "1001"),
       "= " + view_with("chat_added", "1001")},
      {"chat_added max", As::View, view_with("chat_added", u64_max), "= " + view_with("chat_added", u64_max)},
      {"negative chat_added", As::View, R"({"chat_added":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 16"},

      // GuideStep: area may be missing, and must be exactly four numbers up to 65535.
      {"guide without area", As::Guide, R"({"index":1,"total":2,"instruction":"Open","type_text":""})",
       R"(= {"index":1,"total":2,"instruction":"Open","type_text":"","area":null})"},
      {"area of three", As::Guide, R"({"area":[1,2,3]})",
       "invalid length 3, expected an array of length 4 at line 1 column 15"},
      {"area of five", As::Guide, R"({"area":[1,2,3,4,5]})", "trailing characters at line 1 column 18"},
      {"area value past u16", As::Guide, R"({"area":[1,2,3,65536]})",
       "invalid value: integer `65536`, expected u16 at line 1 column 20"},
      {"area as an object", As::Guide, R"({"area":{}})",
       "invalid type: map, expected an array of length 4 at line 1 column 8"},
      {"index past u8", As::Guide, R"({"index":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 12"},

      // ServerStatus: the three names, or an object of one member.
      {"online", As::Server, R"("Online")", R"(= "Online")"},
      {"connecting as an object", As::Server, R"({"Connecting":null})", R"(= "Connecting")"},
      {"offline with an empty text", As::Server, R"({"Offline":""})", R"(= {"Offline":""})"},
      {"bare Offline", As::Server, R"("Offline")",
       "invalid type: unit variant, expected newtype variant at line 1 column 9"},
      {"bare Offline in a view", As::View, R"({"server":"Offline"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 19"},
      {"unknown name", As::Server, R"("Busy")",
       "unknown variant `Busy`, expected `Connecting`, `Online`, `Offline` at line 1 column 6"},
      {"name in lower case", As::Server, R"({"online":null})",
       "unknown variant `online`, expected `Connecting`, `Online`, `Offline` at line 1 column 9"},
      {"second member", As::Server, R"({"Offline":"x","Online":null})", "expected value at line 1 column 14"},
      {"payload where none belongs", As::Server, R"({"Online":1})",
       "invalid type: integer `1`, expected unit at line 1 column 11"},
      {"no payload where one belongs", As::Server, R"({"Offline":null})",
       "invalid type: unit value, expected a string at line 1 column 15"},
      {"neither a string nor an object", As::Server, "[]", "expected value at line 1 column 1"},
      {"object without a member", As::Server, "{}", "expected value at line 1 column 2"},
      {"object not closed", As::Server, R"({"Online":null)",
       "EOF while parsing an object at line 1 column 14"},
      {"name that is not a string", As::Server, "{1:null}",
       "invalid type: integer `1`, expected variant identifier at line 1 column 2"},

      // Numbers: integers within range; negative numbers, fractions and exponents refused.
      {"chat_unread 0", As::View, view_with("chat_unread", "0"), "= " + view_with("chat_unread", "0")},
      {"chat_unread max", As::View, view_with("chat_unread", u64_max),
       "= " + view_with("chat_unread", u64_max)},
      {"negative", As::View, R"({"chat_unread":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {"negative zero is zero", As::View, view_with("chat_unread", "-0"),
       "= " + view_with("chat_unread", "0")},
      {"fraction", As::View, R"({"chat_unread":1.0})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 18"},
      {"exponent", As::View, R"({"chat_unread":1e3})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 18"},
      {"past u64", As::View, R"({"chat_unread":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 35"},
      {"past every double", As::View, R"({"chat_unread":1e400})", "number out of range at line 1 column 20"},
      {"below every double", As::View, R"({"chat_unread":-1e-400})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 22"},
      {"small fraction", As::View, R"({"chat_unread":0.0000125})",
       "invalid type: floating point `0.0000125`, expected u64 at line 1 column 24"},
      {"string for a number", As::View, R"({"chat_unread":"7"})",
       R"(invalid type: string "7", expected u64 at line 1 column 18)"},
      {"leading zero", As::View, R"({"chat_unread":07})", "invalid number at line 1 column 17"},
      {"minus alone", As::View, R"({"chat_unread":-})", "invalid number at line 1 column 17"},
      {"point without digits", As::View, R"({"chat_unread":1.})", "invalid number at line 1 column 18"},
      {"exponent without digits", As::View, R"({"chat_unread":1e)",
       "EOF while parsing a value at line 1 column 17"},

      // What a refusal names as found: string "...", integer `...`, floating point `...`, boolean `...`,
      // unit value (null), sequence ([), map ({); and what was wanted.
      {"null for a record", As::Chat, "null",
       "invalid type: unit value, expected struct ChatLine at line 1 column 4"},
      {"string for a record", As::Chat, R"("abc")",
       R"(invalid type: string "abc", expected struct ChatLine at line 1 column 5)"},
      {"integer for a text", As::Chat, R"({"time":-12})",
       "invalid type: integer `-12`, expected a string at line 1 column 11"},
      {"boolean for a list", As::View, R"({"viewers":true})",
       "invalid type: boolean `true`, expected a sequence at line 1 column 15"},
      {"object for a list", As::View, R"({"viewers":{}})",
       "invalid type: map, expected a sequence at line 1 column 11"},
      {"list for a boolean", As::Audio, R"({"mic":[true]})",
       "invalid type: sequence, expected a boolean at line 1 column 7"},
      {"null for a boolean", As::Audio, R"({"mic":null})",
       "invalid type: unit value, expected a boolean at line 1 column 11"},
      {"string for devices", As::View, R"({"audio_devices":"mic"})",
       R"(invalid type: string "mic", expected a tuple of size 2 at line 1 column 22)"},
      {"one device list", As::View, R"({"audio_devices":[[]]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 21"},
      {"three device lists", As::View, R"({"audio_devices":[[],[],[]]})",
       "trailing characters at line 1 column 25"},
      {"found string shown escaped", As::Audio, R"({"mic":"a\"b\\c\n\t\u0000\u0007\u00ad\u00e9"})",
       R"(invalid type: string "a\"b\\c\n\t\0\u{7}\u{ad})"
       "\xC3\xA9"
       R"(", expected a boolean at line 1 column 44)"},

      // Syntax.
      {"empty", As::View, "", "EOF while parsing a value at line 1 column 0"},
      {"only white space", As::View, "\n  ", "EOF while parsing a value at line 2 column 2"},
      {"trailing value", As::Server, R"("Online" "Online")", "trailing characters at line 1 column 10"},
      {"cut short", As::Audio, R"({"mic":true,)", "EOF while parsing a value at line 1 column 12"},
      {"cut after a value", As::Audio, R"({"mic":true)", "EOF while parsing an object at line 1 column 11"},
      {"missing comma", As::Audio, R"({"mic":true "speaker":true})",
       "expected `,` or `}` at line 1 column 13"},
      {"missing colon", As::Audio, R"({"mic" true})", "expected `:` at line 1 column 8"},
      {"name without quotes", As::Audio, "{mic:true}", "key must be a string at line 1 column 2"},
      {"trailing comma", As::Audio, R"({"mic":true,})", "trailing comma at line 1 column 13"},
      {"misspelt literal", As::Audio, R"({"mic":ture})", "expected ident at line 1 column 9"},
      {"missing comma in a list", As::Viewer, R"({"ai_uses":["a" "b"]})",
       "expected `,` or `]` at line 1 column 17"},
      {"byte-order mark", As::Server, "\xEF\xBB\xBF\"Online\"", "expected value at line 1 column 1"},
      {"line feed inside a text", As::Chat, "{\"time\":\"09\n05\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"unknown escape", As::Chat, R"({"time":"\q"})", "invalid escape at line 1 column 11"},
      {"short \\u escape", As::Chat, R"({"time":"\u12"})", "invalid escape at line 1 column 14"},
      {"text cut in an escape", As::Chat, R"({"time":"\u12)",
       "EOF while parsing a string at line 1 column 13"},
      {"unclosed text", As::Chat, R"({"time":"09:0)", "EOF while parsing a string at line 1 column 13"},
      {"surrogate pair", As::Chat, R"(["\ud83d\ude00","","",false])",
       "= {\"time\":\"\xF0\x9F\x98\x80\",\"from\":\"\",\"text\":\"\",\"mine\":false}"},
      {"lone low surrogate", As::Chat, R"(["\udc00"])",
       "lone leading surrogate in hex escape at line 1 column 8"},
      {"high surrogate alone", As::Chat, R"(["\ud800"])", "unexpected end of hex escape at line 1 column 9"},
      {"high surrogate, then no low one", As::Chat, R"(["\ud800\u0041"])",
       "lone leading surrogate in hex escape at line 1 column 14"},
      {"not UTF-8", As::Chat, "[\"\xC3\"]", "invalid unicode code point at line 1 column 4"},
      {"columns count characters", As::Chat, "[\"\xC3\xA9\xE2\x82\xAC\", x]",
       "expected value at line 1 column 8"},

      // An unknown member is skipped whole, but it must be JSON: its own texts.
      {"skipped: trailing comma", As::Audio, R"({"x":[1,]})", "expected value at line 1 column 9"},
      {"skipped: comma before a closing brace", As::Audio, R"({"x":{"a":1,}})",
       "key must be a string at line 1 column 13"},
      {"skipped: bad number", As::Audio, R"({"x":-})", "invalid number at line 1 column 7"},
      {"skipped: huge number is only checked", As::Audio, R"({"x":1e999,"mic":true,"speaker":true})",
       R"(= {"mic":true,"speaker":true,"input":null,"output":null})"},
      {"skipped: lone surrogate is only checked", As::Audio, R"({"x":"\udc00","mic":true,"speaker":true})",
       R"(= {"mic":true,"speaker":true,"input":null,"output":null})"},
      {"skipped: cut short", As::Audio, R"({"x":[{"a":)", "EOF while parsing a value at line 1 column 11"},
  };
  // check uses EXPECT rather than ASSERT, so every row runs even after a mismatch and one run
  // reports all failing rows.
  for (const auto& row : rows) check(row);
}

// Compares with a constructed ViewerView, so the default of false for a missing recording is
// checked against the struct itself and not only through its written text.
TEST(ViewJsonRead, ViewerWithoutRecordingIsNotRecording) {
  auto viewer = viewjson::read_viewer_view(
      R"({"id":3,"name":"Ann","addr":"a","since_secs":5,"controlling":true,"ai":"X","ai_uses":["screen"]})");
  ASSERT_TRUE(viewer) << viewer.error();
  EXPECT_EQ(*viewer, (ViewerView{3, "Ann", "a", 5, true, "X", {"screen"}, false}));
}

TEST(ViewJsonRead, NestingIsLimitedInsideSkippedValues) {
  // The view object is one level: 127 more fit, the next one is refused at its bracket.
  auto nested = [](std::size_t depth) {
    // Builds {"x": followed by depth opening brackets, depth closing brackets and the closing
    // brace, so the unknown member x is skipped and its nesting is the only thing tested.
    return "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // MAX_DEPTH-1 brackets inside the view object reach the limit exactly, so skipping succeeds.
  // Reading fails only afterwards, for the first missing required member, at the closing brace: 5
  // characters of {"x":, then 2*(MAX_DEPTH-1) brackets, then the brace, which gives column
  // 2*MAX_DEPTH+4.
  auto fits = viewjson::read_host_view(nested(json::MAX_DEPTH - 1));
  ASSERT_FALSE(fits);
  EXPECT_EQ(fits.error(),
            "missing field `device_id` at line 1 column " + std::to_string(2 * json::MAX_DEPTH + 4));
  // One more bracket is refused at that bracket: 5 characters of prefix plus MAX_DEPTH brackets
  // gives column MAX_DEPTH+5.
  EXPECT_EQ(viewjson::read_host_view(nested(json::MAX_DEPTH)).error(),
            "recursion limit exceeded at line 1 column " + std::to_string(json::MAX_DEPTH + 5));
  // 50 MB of brackets stop at the limit without using the stack.
  std::string flood = "{\"x\":" + std::string(50u << 20, '[');
  EXPECT_EQ(viewjson::read_host_view(flood).error(),
            "recursion limit exceeded at line 1 column " + std::to_string(json::MAX_DEPTH + 5));
}

}  // namespace
