/*
 * Tests the host settings file through config::load, save, update, parse and data_path, each test
 * in a fresh folder named by QUORVANE_DATA_DIR. A first load makes a nine-digit ID and a 64-hex
 * secret and writes them. An unusable file gives defaults and a new identity and is kept aside as
 * host.invalid.json. A usable file is read as it is, and only an unusable identity in it is
 * replaced and written back. Further tests fix the saved text and field order, how the data folder
 * is chosen, how two threads changing the file at once both take effect, and the wording of parse
 * errors.
 */
#include "settings/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "build_config.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

// Groups 1 and 2 of this layout capture the ID and the secret of a freshly written file.
const std::regex& kIdentityLayout = testenv::new_settings_layout();

// Every test gets its own data folder through QUORVANE_DATA_DIR.
class ConfigFile : public testing::Test {
 protected:
  fs::path file(std::string_view name = "host.json") const { return folder_.path() / name; }
  std::string text(std::string_view name = "host.json") const {
    return testenv::read_bytes(file(name)).value_or("<none>");
  }
  void write(std::string_view bytes) const { testenv::write_bytes(file(), bytes); }
  bool exists(std::string_view name) const { return fs::exists(file(name)); }

  testenv::TempFolder folder_;
  // Declared after folder_, so the folder exists before the variable points at it, and the
  // variable is restored before the folder is removed, since members are destroyed in reverse
  // order.
  testenv::ScopedVar data_dir_{"QUORVANE_DATA_DIR", folder_.utf8()};
};

// Every setting except the ID and secret must have its default value.
void expect_defaults_but_identity(const Config& config) {
  EXPECT_FALSE(config.mic_on);
  EXPECT_TRUE(config.speaker_on);
  EXPECT_EQ(config.audio_input, std::nullopt);
  EXPECT_EQ(config.audio_output, std::nullopt);
  EXPECT_EQ(config.password_key, std::nullopt);
  EXPECT_TRUE(config.start_minimized);
  EXPECT_TRUE(config.allow_ai);
  EXPECT_EQ(config.server, build_config::SERVER_ADDRESS);
}

TEST_F(ConfigFile, FirstLoadMakesAnIdentityWritesItAndTheNextLoadKeepsIt) {
  Config first = config::load("host.json");
  expect_defaults_but_identity(first);
  // The ID is nine digits with no leading zero; the secret is 64 lowercase hex characters.
  EXPECT_TRUE(std::regex_match(first.device_id, std::regex("[1-9][0-9]{8}"))) << first.device_id;
  EXPECT_TRUE(std::regex_match(first.device_secret, std::regex("[0-9a-f]{64}"))) << first.device_secret;

  std::string written = text();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(written, match, kIdentityLayout)) << written;
  EXPECT_EQ(match[1], first.device_id);
  EXPECT_EQ(match[2], first.device_secret);
  // A missing file is not unusable, so nothing is kept aside.
  EXPECT_FALSE(exists("host.invalid.json"));

  Config second = config::load("host.json");
  EXPECT_EQ(second.device_id, first.device_id);
  EXPECT_EQ(second.device_secret, first.device_secret);
  // A second load finds a usable identity and leaves the file byte for byte as it was.
  EXPECT_EQ(text(), written);

  // Another folder is another computer.
  testenv::TempFolder other;
  testenv::ScopedVar other_dir("QUORVANE_DATA_DIR", other.utf8());
  EXPECT_NE(config::load("host.json").device_id, first.device_id);
}

// Files that are not usable settings: all defaults, a new identity, written back, the file kept aside.
struct Unusable {
  const char* name;
  std::string bytes;
};
// Lets gtest name a failing parameter row by its name instead of dumping its bytes.
void PrintTo(const Unusable& row, std::ostream* out) { *out << row.name; }

class UnusableFile : public ConfigFile, public testing::WithParamInterface<Unusable> {};

TEST_P(UnusableFile, GivesDefaultsAndANewIdentityAndIsKeptAside) {
  write(GetParam().bytes);
  Config config = config::load("host.json");
  expect_defaults_but_identity(config);
  EXPECT_EQ(config.device_id.size(), 9u);
  // The identity is new, not the "123456789" that kGood carries in most rows.
  EXPECT_NE(config.device_id, "123456789");
  EXPECT_TRUE(std::regex_match(text(), kIdentityLayout)) << text();
  // The unusable bytes are kept exactly, so they can still be looked at.
  EXPECT_TRUE(text("host.invalid.json") == GetParam().bytes) << "the unusable file was not kept as it was";
  // The new identity was written back, so the next load finds the same ID.
  EXPECT_EQ(config::load("host.json").device_id, config.device_id);
}

// Valid ID and secret members without braces; each row below breaks the file in one other way
// only.
const std::string kGood = R"("device_id": "123456789", "device_secret": "abc")";

// The garbage row passes its length, 14, so the zero byte inside it is kept; the deep_nesting row
// is 50 << 20 = 52,428,800 bytes of '['.
INSTANTIATE_TEST_SUITE_P(
    Files, UnusableFile,
    testing::Values(Unusable{"broken", "{" + kGood}, Unusable{"empty", ""},
                    Unusable{"repeated_key", "{" + kGood + R"(, "mic_on": true, "mic_on": true})"},
                    Unusable{"null_mic_on", "{" + kGood + R"(, "mic_on": null})"},
                    Unusable{"null_device_id", R"({"device_id": null, "device_secret": "abc"})"},
                    Unusable{"byte_order_mark", "\xEF\xBB\xBF{" + kGood + "}"},
                    Unusable{"trailing_data", "{" + kGood + "}\n}"},
                    Unusable{"wrong_type_bool", "{" + kGood + R"(, "speaker_on": "yes"})"},
                    Unusable{"wrong_type_text", R"({"device_id": 123456789, "device_secret": "abc"})"},
                    Unusable{"wrong_type_optional", "{" + kGood + R"(, "audio_input": 5})"},
                    Unusable{"not_an_object", "[" + kGood + "]"},
                    Unusable{"invalid_utf8", "{" + kGood + ", \"audio_input\": \"mic \xFF\"}"},
                    Unusable{"garbage", std::string("\x7f\x45\x4c\x46\0\x01\x02 not json", 14)},
                    Unusable{"deep_nesting", std::string(50u << 20, '[')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFile, AnOlderKeptFileIsReplacedByTheNextUnusableOne) {
  write("first broken");
  config::load("host.json");
  // The first unusable file is kept aside.
  EXPECT_EQ(text("host.invalid.json"), "first broken");
  write("second broken");
  config::load("host.json");
  // Only one file is kept aside: the newer unusable file replaces the older one.
  EXPECT_EQ(text("host.invalid.json"), "second broken");
}

// Usable files: read as they are; the identity is replaced (both parts) only when it is not usable.
struct Usable {
  const char* name;
  std::string bytes;
  bool keeps_identity;
};
void PrintTo(const Usable& row, std::ostream* out) { *out << row.name; }

class UsableFile : public ConfigFile, public testing::WithParamInterface<Usable> {};

TEST_P(UsableFile, KeepsTheSettingsAndReplacesOnlyAnUnusableIdentity) {
  write(GetParam().bytes);
  Config config = config::load("host.json");
  // Every setting in the file differs from its default, so a setting lost while reading would
  // show.
  EXPECT_TRUE(config.mic_on);
  EXPECT_FALSE(config.speaker_on);
  EXPECT_EQ(config.audio_input, "Mic \"USB\"");
  EXPECT_EQ(config.audio_output, std::nullopt);
  EXPECT_EQ(config.password_key, std::string(64, 'e'));
  EXPECT_FALSE(config.start_minimized);
  EXPECT_FALSE(config.allow_ai);
  // A "server" key in the file is ignored; the built-in server address stays.
  EXPECT_EQ(config.server, build_config::SERVER_ADDRESS);
  EXPECT_FALSE(exists("host.invalid.json"));
  if (GetParam().keeps_identity) {
    EXPECT_EQ(config.device_id, "abcdefghi");
    EXPECT_EQ(config.device_secret, "s3cret");
    // A file whose identity is usable is not rewritten by loading.
    EXPECT_EQ(text(), GetParam().bytes) << "a usable file is not rewritten by loading";
  } else {
    EXPECT_TRUE(std::regex_match(config.device_id, std::regex("[1-9][0-9]{8}")));
    EXPECT_TRUE(std::regex_match(config.device_secret, std::regex("[0-9a-f]{64}")));
    // A replaced identity is written back to the file, both its parts.
    EXPECT_EQ(config::parse(text()).value().device_id, config.device_id);
    EXPECT_EQ(config::parse(text()).value().device_secret, config.device_secret);
  }
}

std::string usable(std::string_view identity) {
  // The identity text, if given, must end with ", " so the settings that follow stay valid JSON.
  return "{" + std::string(identity) +
         R"("mic_on": true, "speaker_on": false, "audio_input": "Mic \"USB\"", "audio_output": null,)"
         R"( "password_key": ")" +
         std::string(64, 'e') + R"(", "start_minimized": false, "allow_ai": false})";
}

INSTANTIATE_TEST_SUITE_P(
    Files, UsableFile,
    testing::Values(
        Usable{"nine_letter_id", usable(R"("device_id": "abcdefghi", "device_secret": "s3cret", )"), true},
        Usable{"unknown_keys",
               usable(R"("device_id": "abcdefghi", "theme": {"x": [1]}, "server": )"
                      R"("10.0.0.1:1", "device_secret": "s3cret", )"),
               true},
        Usable{"short_id", usable(R"("device_id": "12345678", "device_secret": "s3cret", )"), false},
        Usable{"long_id", usable(R"("device_id": "1234567890", "device_secret": "s3cret", )"), false},
        Usable{"empty_secret", usable(R"("device_id": "123456789", "device_secret": "", )"), false},
        Usable{"no_identity", usable(""), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFile, SaveWritesTheFieldsInOrderAndDropsUnknownKeys) {
  write(usable(R"("device_id": "123456789", "device_secret": "s3cret", "extra": 1, )"));
  Config config = config::load("host.json");
  // A backslash and non-ASCII UTF-8 in a value test escaping; the expected text escapes the
  // backslash and leaves the é bytes as they are.
  config.audio_output = "Speakers \\ \xC3\xA9";
  ASSERT_TRUE(config::save("host.json", config));
  // The fields come in a fixed order with two-space indent, and "extra" from the loaded file is
  // gone.
  EXPECT_EQ(text(),
            "{\n"
            "  \"device_id\": \"123456789\",\n"
            "  \"device_secret\": \"s3cret\",\n"
            "  \"mic_on\": true,\n"
            "  \"speaker_on\": false,\n"
            "  \"audio_input\": \"Mic \\\"USB\\\"\",\n"
            "  \"audio_output\": \"Speakers \\\\ \xC3\xA9\",\n"
            "  \"password_key\": \"" +
                std::string(64, 'e') +
                "\",\n"
                "  \"start_minimized\": false,\n"
                "  \"allow_ai\": false\n"
                "}");
  EXPECT_EQ(config::load("host.json").audio_output, config.audio_output);
}

TEST_F(ConfigFile, SaveOmitsAnEmptyIdentityAndNoPassword) {
  Config config;
  config.server = "never stored";
  ASSERT_TRUE(config::save("host.json", config));
  // An empty ID and secret and a missing password are left out, the audio devices are written as
  // null, and `server` is never written.
  EXPECT_EQ(text(),
            "{\n"
            "  \"mic_on\": false,\n"
            "  \"speaker_on\": true,\n"
            "  \"audio_input\": null,\n"
            "  \"audio_output\": null,\n"
            "  \"start_minimized\": true,\n"
            "  \"allow_ai\": true\n"
            "}");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFile, SaveCreatesTheFolderWithItsParentsAndReportsFailures) {
  fs::path nested = folder_.path() / "a" / "b" / "c";
  {
    testenv::ScopedVar dir("QUORVANE_DATA_DIR", testenv::utf8(nested));
    // Save creates all three missing folder levels.
    ASSERT_TRUE(config::save("host.json", Config{}));
    EXPECT_TRUE(fs::is_regular_file(nested / "host.json"));
  }
  write("a file where a folder should be");
  // The folder path runs through a regular file, so it cannot be created and save must fail with
  // an error text.
  testenv::ScopedVar dir("QUORVANE_DATA_DIR", testenv::utf8(file() / "sub"));
  auto saved = config::save("host.json", Config{});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().text.empty());

  // Loading still gives an identity; it cannot be kept, so the next load makes another.
  Config first = config::load("host.json");
  EXPECT_EQ(first.device_id.size(), 9u);
  // Each load makes a new secret because nothing could be written.
  EXPECT_NE(config::load("host.json").device_secret, first.device_secret);
}

TEST_F(ConfigFile, TheDataFolderIsTheVariableAsItIs) {
  // The file name is joined straight to the variable's folder, with no subfolder added.
  EXPECT_EQ(testenv::from_utf8(config::data_path("host.json")), folder_.path() / "host.json");
  EXPECT_EQ(config::data_path(""), folder_.utf8());
  config::load("host.json");
  EXPECT_TRUE(exists("host.json"));
  // No "Quorvane" folder appears inside the data folder.
  EXPECT_FALSE(exists("Quorvane"));

  // Not ASCII: the path reaches the file system as UTF-8 (as UTF-16 on Windows).
  fs::path unicode = folder_.path() / testenv::from_utf8("D\xC3\xA4ten \xE2\x82\xAC");
  testenv::ScopedVar dir("QUORVANE_DATA_DIR", testenv::utf8(unicode));
  Config config = config::load("host.json");
  EXPECT_TRUE(fs::is_regular_file(unicode / "host.json"));
  EXPECT_EQ(config::load("host.json").device_id, config.device_id);
}

TEST_F(ConfigFile, AnEmptyDataFolderMeansTheCurrentDirectory) {
  testenv::ScopedVar empty("QUORVANE_DATA_DIR", "");
  // An empty variable gives the bare name, which the file system resolves against the current
  // directory.
  EXPECT_EQ(config::data_path("host.json"), "host.json");
  EXPECT_EQ(config::data_path(""), "");
  fs::path before = fs::current_path();
  // The current directory is moved into the temp folder so the bare-named file lands there.
  fs::current_path(folder_.path());
  Config config = config::load("host.json");
  // The second write replaces a file named by its bare name.
  config.mic_on = true;
  auto saved = config::save("host.json", config);
  // Restored before any assertion, so a failed assertion cannot leave the process in the temp
  // folder.
  fs::current_path(before);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(config::parse(text()).value().device_id, config.device_id);
  EXPECT_TRUE(config::parse(text()).value().mic_on);
}

// Runs one and two on two threads from one start line. The line spins: libstdc++'s std::latch once
// missed a wake-up under wine.
template <class One, class Two>
void race(One one, Two two) {
  std::atomic<int> ready{0};
  // Each thread counts itself in and spins until both have arrived, so the two bodies start as
  // close together as possible.
  auto start = [&ready] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
  };
  std::thread first([&] { start(); one(); });
  std::thread second([&] { start(); two(); });
  first.join();
  second.join();
}

// A count kept in a text setting: every lost change shows in the file, not just the last one.
void count_up(std::optional<std::string>& field) {
  // A missing value counts as "0", so the first change stores "1".
  field = std::to_string(std::stoi(field.value_or("0")) + 1);
}

TEST_F(ConfigFile, TwoChangesAtOnceBothReachTheFile) {
  const Config before = config::load("host.json");
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    Result<void> input, output;
    // The two threads change different fields of the same file; if one update were lost, one count
    // would end below 25.
    race([&] { input = config::update("host.json", [](Config& c) { count_up(c.audio_input); }); },
         [&] { output = config::update("host.json", [](Config& c) { count_up(c.audio_output); }); });
    ASSERT_TRUE(input && output) << "round " << round;
  }
  const Config after = config::load("host.json");
  EXPECT_EQ(after.audio_input, std::to_string(kRounds));
  EXPECT_EQ(after.audio_output, std::to_string(kRounds));
  // Updates leave the identity as it was.
  EXPECT_EQ(after.device_id, before.device_id);
  EXPECT_EQ(after.device_secret, before.device_secret);
}

// Both find no file; the second must find the identity the first made, not write one of its own.
TEST_F(ConfigFile, LoadsAtOnceWithoutAFileAgreeOnOneIdentity) {
  for (int round = 0; round < 10; ++round) {
    // Each round starts with no file, so both loads race to make the identity.
    fs::remove(file());
    Config one, two;
    race([&] { one = config::load("host.json"); }, [&] { two = config::load("host.json"); });
    ASSERT_EQ(one.device_id, two.device_id) << "round " << round;
    ASSERT_EQ(one.device_secret, two.device_secret) << "round " << round;
    // The file holds the same secret both loads returned, so the second load did not write an
    // identity of its own.
    ASSERT_EQ(config::parse(text()).value().device_secret, one.device_secret) << "round " << round;
  }
}

TEST(ConfigParse, NamesTheFault) {
  struct Row {
    std::string_view text;
    std::string_view error;
  };
  const Row rows[] = {
      {"{\n  \"mic_on\": true,\n  \"mic_on\": true\n}", "duplicate key `mic_on` at line 3 column 3"},
      {R"({"mic_on": null})", "`mic_on` must be true or false, found null"},
      {R"({"device_secret": 5})", "`device_secret` must be a string, found a number"},
      {R"({"password_key": []})", "`password_key` must be a string or null, found an array"},
      {"[]", "expected an object, found an array"},
  };
  for (const auto& row : rows) EXPECT_EQ(config::parse(row.text).error(), row.error) << row.text;

  // Null is accepted for the settings that may be absent, and reads as an empty optional.
  auto nulls = config::parse(R"({"audio_input": null, "audio_output": null, "password_key": null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->password_key, std::nullopt);
  // Far past the nesting limit: a clean error, found at once.
  EXPECT_EQ(config::parse(std::string(50u << 20, '[')).error(),
            "nesting deeper than 128 levels at line 1 column 129");
}

}  // namespace
