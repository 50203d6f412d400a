// The unattended-access password: the length rule, the hash kept in the settings file and the state,
// and what the person at the computer sees when the file cannot be written; and which program the
// Run key's value of start with Windows names.
#include "unattended/unattended.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "log_capture.h"
#include "secure/password.h"
#include "settings/config.h"
#include "state/state.h"
#include "state_folder.h"
#include "testenv.h"
#include "unattended/run_value.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// validate_password trims white space at both ends, including the non-ASCII spaces named in the
// case names, and counts characters rather than bytes: eight two-byte letters pass, while four
// letters in eight bytes fail. Every refusal carries the same message.
TEST(UnattendedPassword, TheRuleCountsCharactersWithoutSurroundingWhiteSpace) {
  const std::string refused = "The password must have at least 8 characters.";
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"three characters", "abc", false},
      {"seven characters in spaces", "   1234567  ", false},
      {"a one-time code", "123456", false},
      {"empty", "", false},
      {"eight characters", "12345678", true},
      {"eight with a space inside", "1234 678", true},
      {"eight non-ASCII letters", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xA0\xC3\xB1", true},
      {"four non-ASCII letters in eight bytes", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", false},
      {"seven in ideographic spaces and no-break spaces",
       "\xE3\x80\x80\xC2\xA0"
       "abcdefg\xC2\xA0\xE3\x80\x80",
       false},
      {"tab and line breaks do not count", "\t\r\nabcdefg\n", false},
  };
  for (const Case& c : cases) {
    auto result = unattended::validate_password(c.text);
    EXPECT_EQ(result.has_value(), c.accepted) << c.what;
    if (!result) {
      EXPECT_EQ(result.error(), refused) << c.what;
    }
  }
}

// Fixture over a temporary state folder; the helpers read the shared state's password key and last
// error under their locks.
class Unattended : public testing::Test, public testenv::StateFolder {
 protected:
  std::optional<std::string> stored() { return *state->password_key.lock(); }
  std::optional<std::string> last_error() { return *state->last_error.lock(); }
};

// set_password trims the text and hashes it with "123456789" as the hash's first argument. It
// keeps the same hash in the state and in host.json as 64 lowercase hex digits, and the log line
// only says that a password was set.
TEST_F(Unattended, TheHashOfTheTrimmedPasswordGoesToTheFileAndTheState) {
  testenv::LogCapture log;
  ASSERT_TRUE(unattended::set_password(*state, "\t correct horse \xE3\x80\x80"));
  const std::string hash = password::hash("123456789", "correct horse");
  EXPECT_EQ(stored(), hash);
  const auto in_file = config::load("host.json").password_key;
  EXPECT_EQ(in_file, hash);
  EXPECT_TRUE(std::regex_match(in_file.value_or(""), std::regex("[0-9a-f]{64}")));
  EXPECT_THAT(log.messages(), ElementsAre("unattended access: password set"));

  // The same words with other surrounding spaces give the same hash.
  ASSERT_TRUE(unattended::set_password(*state, "correct horse"));
  EXPECT_EQ(stored(), hash);
}

// save_password_key rewrites only password_key, so fields saved earlier survive; nullopt takes the
// key out of the file rather than writing an empty value.
TEST_F(Unattended, SavingTheKeyKeepsTheOtherSettings) {
  Config settings = config::load("host.json");
  settings.allow_ai = false;
  settings.audio_input = "Microphone";
  ASSERT_TRUE(config::save("host.json", settings));

  ASSERT_TRUE(unattended::save_password_key(std::string(64, 'b')));
  Config saved = config::load("host.json");
  EXPECT_EQ(saved.password_key, std::string(64, 'b'));
  EXPECT_FALSE(saved.allow_ai);
  EXPECT_EQ(saved.audio_input, "Microphone");
  EXPECT_EQ(saved.device_id, settings.device_id);

  ASSERT_TRUE(unattended::save_password_key(std::nullopt));
  // Checks the raw file bytes, so even the key's name must be absent.
  EXPECT_EQ(testenv::read_bytes(data.path() / "host.json").value_or("").find("password_key"),
            std::string::npos);
}

// A refused password changes neither the state nor the file and sets no last error; the refusal
// goes back only to the caller.
TEST_F(Unattended, ATooShortPasswordStoresNothing) {
  auto result = unattended::set_password(*state, "1234567");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The password must have at least 8 characters.");
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(config::load("host.json").password_key, std::nullopt);
  EXPECT_EQ(last_error(), std::nullopt);
}

// When host.json cannot be written, the old hash stays in the state and the caller gets an error
// starting "Couldn't save: ". The state's last error is a sentence ending in a period, and no log
// line contains the password.
TEST_F(Unattended, APasswordThatCannotBeSavedKeepsTheOldOneAndShowsAnError) {
  const std::string old_hash(64, 'a');
  *state->password_key.lock() = old_hash;
  break_data_folder();
  const std::string secret = "correct horse";
  testenv::LogCapture log;
  auto result = unattended::set_password(*state, secret);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), StartsWith("Couldn't save: "));
  EXPECT_EQ(stored(), old_hash);
  EXPECT_THAT(last_error().value_or(""), StartsWith("Couldn't save the unattended-access password: "));
  EXPECT_THAT(last_error().value_or(""), testing::EndsWith("."));
  for (const std::string& line : log.messages()) EXPECT_THAT(line, Not(HasSubstr(secret)));
}

TEST_F(Unattended, RemovingTakesTheKeyFromTheFileAndTheState) {
  ASSERT_TRUE(unattended::set_password(*state, "correct horse"));
  testenv::LogCapture log;
  unattended::remove_password(*state);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(config::load("host.json").password_key, std::nullopt);
  EXPECT_THAT(log.messages(), ElementsAre("unattended access: password removed"));
  EXPECT_EQ(last_error(), std::nullopt);
}

// Removing still clears the state when the file write fails. The failure is logged and put in
// last_error, and the "password removed" line is still logged last.
TEST_F(Unattended, RemovingWhenTheFileCannotBeWrittenStillRemovesItHereAndSaysSo) {
  ASSERT_TRUE(unattended::set_password(*state, "correct horse"));
  break_data_folder();
  testenv::LogCapture log;
  unattended::remove_password(*state);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_THAT(last_error().value_or(""),
              StartsWith("Couldn't remove the unattended-access password from the settings file: "));
  auto lines = log.messages();
  EXPECT_THAT(lines, testing::Contains(StartsWith("couldn't remove the password from host.json: ")));
  EXPECT_EQ(lines.back(), "unattended access: password removed");
}

// The switch shows on only when the program the value names is there: the path must be found
// exactly, or the value counts as off.
TEST(RunValue, TheProgramIsTheQuotedPathAtItsStart) {
  const std::string installed = "C:\\Program Files\\Quorvane\\QuorvaneHost.exe";
  // run_value quotes the path and adds --autostart.
  EXPECT_EQ(unattended::run_value(installed), "\"" + installed + "\" --autostart");
  struct Row {
    std::string value;
    std::optional<std::string> program;
  } rows[] = {
      {unattended::run_value(installed), installed},
      {"\"C:\\Users\\Ann\\Downloads\\QuorvaneHost.exe\" --autostart",
       "C:\\Users\\Ann\\Downloads\\QuorvaneHost.exe"},
      {"\"C:\\q.exe\"", "C:\\q.exe"},
      {"\"C:\\q.exe\" --autostart --other", "C:\\q.exe"},
      {"C:\\q.exe --autostart", std::nullopt},
      {" \"C:\\q.exe\" --autostart", std::nullopt},
      {"\"C:\\q.exe --autostart", std::nullopt},
      {"\"\" --autostart", std::nullopt},
      {"\"C:\\q.exe\"x --autostart", std::nullopt},
      {"", std::nullopt},
  };
  // A value counts only if it starts with a double quote and a non-empty path closed by a quote,
  // followed by the end or a space. An unquoted path, a leading space, an unclosed quote, an empty
  // path, text right after the closing quote or an empty value gives nullopt.
  for (const Row& row : rows)
    EXPECT_EQ(unattended::program_of_run_value(row.value), row.program) << row.value;
}

}  // namespace
