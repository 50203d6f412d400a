/*
 * Tests a JSON library in namespace json: parsing text into Values, reading them through typed
 * accessors, and writing them back as compact or pretty text. Most tests are tables; a loop checks
 * each row and names the failing input. A parse result is true on success, and its error() holds a
 * bare message plus text() with line and column appended. The writers return a result whose
 * value() is the text and whose error() is a plain message. Several tests parse what the writer
 * produced, so reader and writer are checked against each other.
 */
#include "settings/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Calls value() without checking, so it is used only on values the writer is expected to accept.
std::string compact(const json::Value& value) { return json::write_compact(value).value(); }

// Folds both outcomes into one string so an error table needs a single comparison; input that
// unexpectedly parses shows as "parsed: " plus its compact form, e.g. "1" gives "parsed: 1", which
// never matches an error row.
std::string error_of(std::string_view text) {
  auto parsed = json::parse(text);
  if (parsed) return "parsed: " + compact(*parsed);
  return parsed.error().text();
}

// Input text and the compact writer's output expected after parsing it.
struct RoundTrip {
  std::string_view text;
  std::string_view compact;
};

// The first object row shows member order kept as written ("z" before "a"), not sorted.
TEST(JsonParse, ReadsValuesAndKeepsMemberOrder) {
  const RoundTrip rows[] = {
      {"null", "null"},
      {" \t\r\n true \n", "true"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"({ "z" : 1 , "a" : [ false , null , "x" ] , "m" : { } })", R"({"z":1,"a":[false,null,"x"],"m":{}})"},
      {R"([{"a":{"b":[[]]}}])", R"([{"a":{"b":[[]]}}])"},
      {R"({"a":1,"A":2})", R"({"a":1,"A":2})"},          // keys are case-sensitive
      {R"([{"k":1},{"k":2}])", R"([{"k":1},{"k":2}])"},  // the same key in two objects
  };
  // ASSERT stops at a failed parse so compact(*parsed) is never reached for it.
  for (const auto& row : rows) {
    auto parsed = json::parse(row.text);
    ASSERT_TRUE(parsed) << row.text << ": " << parsed.error().text();
    EXPECT_EQ(compact(*parsed), row.compact) << row.text;
  }
}

TEST(JsonParse, DecodesEscapesAndSurrogatePairs) {
  struct Row {
    std::string_view text;
    std::string_view decoded;
  };
  const Row rows[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9\u20ac")", "A\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {"\"\xE2\x82\xAC \xF0\x9F\x98\x80\"", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // UTF-8 as it is
      {"\"\xEF\xBB\xBF\"", "\xEF\xBB\xBF"},  // U+FEFF inside a string is only a character
  };
  for (const auto& row : rows) {
    auto parsed = json::parse(row.text);
    ASSERT_TRUE(parsed) << row.text << ": " << parsed.error().text();
    // as_string is a pointer, null when the value is not a string.
    ASSERT_NE(parsed->as_string(), nullptr);
    EXPECT_EQ(*parsed->as_string(), row.decoded) << row.text;
  }
  auto zero = json::parse(R"("a\u0000b")");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero->as_string(), std::string("a\0b", 3));
}

// Integers without fraction or exponent are Unsigned up to the uint64 maximum (even "-0") and
// Signed when negative down to the int64 minimum; anything else, including the integral "1.0", is
// Double. as_u64 and as_i64 answer only when the exact value fits, e.g. 2^63 has a u64 but no i64,
// and 2^64 has neither.
TEST(JsonParse, KeepsIntegersExactWhereTheyFit) {
  using Kind = json::Number::Kind;
  // u and i are nullopt where that type cannot hold the value exactly.
  struct Row {
    std::string_view text;
    Kind kind;
    std::optional<std::uint64_t> u;
    std::optional<std::int64_t> i;
    double d;
  };
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
  const Row rows[] = {
      {"0", Kind::Unsigned, 0, 0, 0},
      {"-0", Kind::Unsigned, 0, 0, 0},
      {"42", Kind::Unsigned, 42, 42, 42},
      {"9223372036854775807", Kind::Unsigned, i64_max, i64_max, 9223372036854775807.0},
      {"9223372036854775808", Kind::Unsigned, 9223372036854775808u, std::nullopt, 9223372036854775808.0},
      {"18446744073709551615", Kind::Unsigned, u64_max, std::nullopt, 18446744073709551615.0},
      {"18446744073709551616", Kind::Double, std::nullopt, std::nullopt, 18446744073709551616.0},
      {"-1", Kind::Signed, std::nullopt, -1, -1},
      {"-9223372036854775808", Kind::Signed, std::nullopt, i64_min, -9223372036854775808.0},
      {"-9223372036854775809", Kind::Double, std::nullopt, std::nullopt, -9223372036854775809.0},
      {"1.5", Kind::Double, std::nullopt, std::nullopt, 1.5},
      {"1.0", Kind::Double, std::nullopt, std::nullopt, 1.0},
      {"1e2", Kind::Double, std::nullopt, std::nullopt, 100},
      {"-1.25E-2", Kind::Double, std::nullopt, std::nullopt, -0.0125},
      {"2E+3", Kind::Double, std::nullopt, std::nullopt, 2000},
  };
  for (const auto& row : rows) {
    auto parsed = json::parse(row.text);
    ASSERT_TRUE(parsed) << row.text << ": " << parsed.error().text();
    ASSERT_NE(parsed->as_number(), nullptr) << row.text;
    EXPECT_EQ(parsed->as_number()->kind, row.kind) << row.text;
    EXPECT_EQ(parsed->as_u64(), row.u) << row.text;
    EXPECT_EQ(parsed->as_i64(), row.i) << row.text;
    EXPECT_EQ(parsed->as_double(), row.d) << row.text;
  }
}

// Errors end with " at line L column C", both 1-based. Numbers and literals point at their first
// character, bad escapes at their backslash, duplicate keys at the second key's opening quote
// (column 11 in the `a\nb` row), trailing text at its first non-blank character, and end of input
// at the position after the last character.
TEST(JsonParse, RefusesBadTextWithLineAndColumn) {
  struct Row {
    std::string_view text;
    std::string_view error;
  };
  const Row rows[] = {
      {"", "expected a value, found the end of the input at line 1 column 1"},
      {"  \n ", "expected a value, found the end of the input at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "byte-order mark at the start of the text at line 1 column 1"},
      {"{\n  \"mic_on\": true,\n  \"mic_on\": false\n}", "duplicate key `mic_on` at line 3 column 3"},
      {R"({"a\nb":1,"a\nb":2})", "duplicate key `a\\nb` at line 1 column 11"},
      {"{} x", "trailing characters after the value: `x` at line 1 column 4"},
      {"{}{}", "trailing characters after the value: `{` at line 1 column 3"},
      {"1 2", "trailing characters after the value: `2` at line 1 column 3"},
      {"[1,]", "expected a value, found `]` at line 1 column 4"},
      {"[1 2]", "expected `,` or `]`, found `2` at line 1 column 4"},
      {"[1", "expected `,` or `]`, found the end of the input at line 1 column 3"},
      {R"({"a" 1})", "expected `:`, found `1` at line 1 column 6"},
      {"{1:2}", "expected a string key, found `1` at line 1 column 2"},
      {R"({"a":1,})", "expected a string key, found `}` at line 1 column 8"},
      {R"({'a':1})", "expected a string key, found `'` at line 1 column 2"},
      {R"({"a":1 "b":2})", "expected `,` or `}`, found `\"` at line 1 column 8"},
      {"\"abc", "unterminated string at line 1 column 1"},
      {"\"a\\", "unterminated string at line 1 column 3"},
      {"\"a\nb\"", "unescaped control character U+000A in a string at line 1 column 3"},
      {"\"a\tb\"", "unescaped control character U+0009 in a string at line 1 column 3"},
      {R"("\x")", "invalid escape `x` at line 1 column 2"},
      {R"("\u12G4")", "invalid \\u escape: expected four hexadecimal digits at line 1 column 2"},
      {R"("\u12")", "invalid \\u escape: expected four hexadecimal digits at line 1 column 2"},
      {R"("\ud800")", "unpaired surrogate in a \\u escape at line 1 column 2"},
      {R"("\udc00\ud800")", "unpaired surrogate in a \\u escape at line 1 column 2"},
      {R"("\ud800\u0041")", "unpaired surrogate in a \\u escape at line 1 column 2"},
      {R"("\ud800\n")", "unpaired surrogate in a \\u escape at line 1 column 2"},
      {"01", "invalid number: leading zero at line 1 column 1"},
      {"-", "invalid number at line 1 column 1"},
      {"[1.]", "invalid number at line 1 column 2"},
      {"1e", "invalid number at line 1 column 1"},
      {"1e+", "invalid number at line 1 column 1"},
      {".5", "expected a value, found `.` at line 1 column 1"},
      {"+1", "expected a value, found `+` at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 1"},
      {"tru", "invalid literal, expected `true` at line 1 column 1"},
      {"[nul]", "invalid literal, expected `null` at line 1 column 2"},
      {"NaN", "expected a value, found `N` at line 1 column 1"},
      {"[\xC3\xA9]", "expected a value, found U+00E9 at line 1 column 2"},
      {"\x01", "expected a value, found U+0001 at line 1 column 1"},
      // Columns count characters, not bytes; lines count line feeds.
      {"[\"\xC3\xA9\xE2\x82\xAC\", x]", "expected a value, found `x` at line 1 column 8"},
      {"[\r\n\t\"\xC3\xA9\",\r\n  x]", "expected a value, found `x` at line 3 column 3"},
      // Not UTF-8: a lone continuation byte, a truncated sequence, an overlong form, an encoded
      // surrogate, a code point past U+10FFFF.
      {"\"\x80\"", "invalid UTF-8 at line 1 column 2"},
      {"[\"ab\xC3\"]", "invalid UTF-8 at line 1 column 5"},
      {"\"\xC0\xAF\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xE0\x80\xAF\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xF8\x88\x80\x80\x80\"", "invalid UTF-8 at line 1 column 2"},
      {"\xFF", "invalid UTF-8 at line 1 column 1"},
  };
  // PrintToString shows control and non-ASCII bytes readably in a failure message.
  for (const auto& row : rows)
    EXPECT_EQ(error_of(row.text), row.error) << testing::PrintToString(std::string(row.text));
}

// 1000 distinct keys parse, and a repeat of one from the middle is still caught at the end;
// message is the error without its position.
TEST(JsonParse, FindsARepeatedKeyInALargeObject) {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  std::string unique = text + "\"last\":0}";
  EXPECT_TRUE(json::parse(unique));
  std::string repeated = text + "\"k500\":0}";
  auto parsed = json::parse(repeated);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "duplicate key `k500`");
}

// The key is 100 'k' plus a decoded line feed; the message keeps only its first 64 characters and
// adds "...", so the line break is cut off.
TEST(JsonParse, ShowsALongKeyShortenedOnOneLine) {
  std::string key(100, 'k');
  key += "\\n";  // escaped in the text, a line break in the key
  auto parsed = json::parse("{\"" + key + "\":1,\"" + key + "\":2}");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "duplicate key `" + std::string(64, 'k') + "...`");
}

TEST(JsonParse, LimitsNesting) {
  // Each level adds "[" for arrays or {"a": for objects (five characters); inner goes at the
  // bottom, defaulting to 1 for objects so each has a member and to nothing for arrays.
  auto nested = [](std::size_t depth, char open, char close, std::string_view inner = "") {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
      text += open == '{' ? std::string("{\"a\":") : std::string(1, open);
    text += inner.empty() ? (open == '{' ? "1" : "") : std::string(inner);
    text.append(depth, close);
    return text;
  };
  // Exactly MAX_DEPTH levels pass either way: for objects, MAX_DEPTH - 1 wrappers plus the inner
  // {}.
  EXPECT_TRUE(json::parse(nested(json::MAX_DEPTH, '[', ']')));
  EXPECT_TRUE(json::parse(nested(json::MAX_DEPTH - 1, '{', '}', "{}")));
  // One more level fails at the bracket that opens it: bracket MAX_DEPTH + 1 is at column 129.
  EXPECT_EQ(error_of(nested(json::MAX_DEPTH + 1, '[', ']')),
            "nesting deeper than 128 levels at line 1 column 129");
  // Here the inner [] is the extra level; it follows MAX_DEPTH five-character prefixes and sits at
  // column 641.
  EXPECT_EQ(error_of(nested(json::MAX_DEPTH, '{', '}', "[]")),
            "nesting deeper than 128 levels at line 1 column 641");
  // 50 MB of opening brackets end at the limit, long before the end of the text.
  EXPECT_EQ(error_of(std::string(50u << 20, '[')), "nesting deeper than 128 levels at line 1 column 129");
}

// Pretty output indents two spaces per level, puts a space after each colon, and writes empty
// containers and lone scalars exactly as compact output does.
TEST(JsonWrite, PrettyLayoutIsOneMemberPerLineWithoutAFinalLineBreak) {
  json::Object members;
  // push_back fixes the output order; "123456789" stays a quoted string and 7 a bare integer.
  members.push_back({"device_id", "123456789"});
  members.push_back({"mic_on", false});
  members.push_back({"audio_input", nullptr});
  members.push_back({"volume", 7});
  EXPECT_EQ(json::write_pretty(json::Value(members)).value(),
            "{\n"
            "  \"device_id\": \"123456789\",\n"
            "  \"mic_on\": false,\n"
            "  \"audio_input\": null,\n"
            "  \"volume\": 7\n"
            "}");
  EXPECT_EQ(json::write_compact(json::Value(members)).value(),
            R"({"device_id":"123456789","mic_on":false,"audio_input":null,"volume":7})");

  json::Object nested;
  nested.push_back({"list", json::Array{1, json::Array{}, json::Object{}}});
  nested.push_back({"inner", json::Object{{"a", true}}});
  EXPECT_EQ(json::write_pretty(json::Value(nested)).value(),
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"inner\": {\n"
            "    \"a\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(json::write_pretty(json::Value(json::Object{})).value(), "{}");
  EXPECT_EQ(json::write_pretty(json::Value("x")).value(), "\"x\"");
}

TEST(JsonWrite, EscapesStringsAndKeepsOtherUtf8) {
  struct Row {
    std::string_view text;
    std::string_view written;
  };
  const Row rows[] = {
      {"plain", R"("plain")"},
      {"quote\" backslash\\ slash/", R"("quote\" backslash\\ slash/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(compact(json::Value(row.text)), row.written);
    auto back = json::parse(row.written);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back->as_string(), row.text);
  }
  // Keys go through the same escaping as string values.
  json::Object keyed;
  keyed.push_back({"a\"b", 1});
  EXPECT_EQ(compact(json::Value(keyed)), R"({"a\"b":1})");
}

// Each value written and parsed back keeps its kind and every accessor's answer, including the
// int64 minimum, the uint64 maximum and doubles near the range ends.
TEST(JsonWrite, NumbersReadBackAsTheSameNumbers) {
  const json::Value values[] = {
      json::Value(0),
      json::Value(-1),
      json::Value(std::numeric_limits<std::int64_t>::min()),
      json::Value(std::numeric_limits<std::uint64_t>::max()),
      json::Value(0.1),
      json::Value(1.0),
      json::Value(-2.5e-300),
      json::Value(1e300),
  };
  for (const auto& value : values) {
    std::string text = compact(value);
    auto back = json::parse(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->as_number()->kind, value.as_number()->kind) << text;
    EXPECT_EQ(back->as_u64(), value.as_u64()) << text;
    EXPECT_EQ(back->as_i64(), value.as_i64()) << text;
    EXPECT_EQ(back->as_double(), value.as_double()) << text;
  }
  // An integral double is written with ".0" so it reads back as Double rather than Unsigned.
  EXPECT_EQ(compact(json::Value(1.0)), "1.0");
  EXPECT_EQ(compact(json::Value(-7)), "-7");
}

// The writer refuses what JSON cannot spell or the reader would reject: NaN and infinity, strings
// or keys that are not valid UTF-8, and nesting past MAX_DEPTH.
TEST(JsonWrite, RefusesWhatItCouldNotReadBack) {
  EXPECT_EQ(json::write_compact(json::Value(std::nan(""))).error(),
            "cannot write a number that is not finite");
  EXPECT_EQ(json::write_pretty(json::Value(std::numeric_limits<double>::infinity())).error(),
            "cannot write a number that is not finite");
  EXPECT_EQ(json::write_compact(json::Value("bad \xFF")).error(),
            "cannot write a string that is not valid UTF-8");
  json::Object bad_key;
  // A lone lead byte with no continuation byte.
  bad_key.push_back({"\xC3", 1});
  EXPECT_EQ(json::write_compact(json::Value(bad_key)).error(),
            "cannot write a string that is not valid UTF-8");
  // Wrapping the empty array MAX_DEPTH times gives MAX_DEPTH + 1 levels, one past what parse
  // accepts.
  json::Value deep = json::Array{};
  for (std::size_t i = 0; i < json::MAX_DEPTH; ++i) deep = json::Array{deep};
  EXPECT_EQ(json::write_compact(deep).error(), "cannot write nesting deeper than 128 levels");
}

// Accessors do not convert: the wrong type gives nullopt or nullptr. find gives nullptr both for a
// missing key and when called on a value that is not an object.
TEST(JsonValue, AccessorsAnswerOnlyForTheirType) {
  auto parsed = json::parse(R"({"b":true,"s":"x","n":null,"a":[1],"o":{}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->find("b")->as_bool(), true);
  EXPECT_EQ(parsed->find("s")->as_bool(), std::nullopt);
  EXPECT_EQ(*parsed->find("s")->as_string(), "x");
  EXPECT_TRUE(parsed->find("n")->is_null());
  EXPECT_EQ(parsed->find("n")->as_string(), nullptr);
  EXPECT_EQ(parsed->find("a")->as_array()->size(), 1u);
  // An array holding one number is still not a number.
  EXPECT_EQ(parsed->find("a")->as_i64(), std::nullopt);
  EXPECT_EQ(parsed->find("o")->type(), json::Type::Object);
  EXPECT_EQ(parsed->find("missing"), nullptr);
  EXPECT_EQ(parsed->find("a")->find("b"), nullptr);
}

}  // namespace
