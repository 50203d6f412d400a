// The uninstaller's return of the machine folder's settings to the user's own file: what the
// service's window chose stays in force, the ID stays, and the window's own setting is the user's.
#include "service/carry_back.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/config.h"
#include "testenv.h"

namespace {
namespace fs = std::filesystem;

const std::string ID = "123456789";
const std::string SECRET(64, 'a');
const std::string HASH_1(64, '1');
const std::string HASH_2(64, '2');

std::string settings(std::optional<std::string> password, bool allow_ai, bool start_minimized,
                     std::string id = ID) {
  Config config;
  config.device_id = std::move(id);
  config.device_secret = SECRET;
  config.password_key = std::move(password);
  config.allow_ai = allow_ai;
  config.start_minimized = start_minimized;
  config.mic_on = !allow_ai;  // some other setting that differs between the rows
  return *config::to_text(config);
}

TEST(SettingsCarriedBack, TheServicesSettingsReplaceTheUsersButTheWindowsOwnSettingStays) {
  struct Row {
    const char* what;
    std::string machine;
    std::optional<std::string> user;
    std::optional<std::string> expected;
  } rows[] = {
      {"password removed in the service's window", settings(std::nullopt, true, true),
       settings(HASH_1, true, false), settings(std::nullopt, true, false)},
      {"password replaced and AI turned off", settings(HASH_2, false, true), settings(HASH_1, true, true),
       settings(HASH_2, false, true)},
      {"the user has no file", settings(HASH_2, true, false), std::nullopt, settings(HASH_2, true, false)},
      {"the user's file is unusable", settings(HASH_2, true, false), "{", settings(HASH_2, true, false)},
      {"the machine's file is unusable", "{\"device_id\": 7}", settings(HASH_1, true, true), std::nullopt},
      {"the machine's file has no ID", "{\"allow_ai\": false}", settings(HASH_1, true, true), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(service::settings_carried_back(row.machine, row.user), row.expected);
  }
  // Values, not the file: an unknown member of the machine's file does not come along.
  auto carried =
      service::settings_carried_back("{\"device_id\": \"" + ID + "\", \"planted\": 1}", std::nullopt);
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->find("planted"), std::string::npos);
}

TEST(SettingsCarriedBack, TheUsersFileIsWrittenOnlyWhenTheMachineHasSettings) {
  testenv::TempFolder top;
  const fs::path machine = top.path() / "machine" / "host.json";
  const fs::path user = top.path() / "user" / "Quorvane" / "host.json";
  const auto carry = [&] {
    return service::carry_settings_back(testenv::utf8(machine), testenv::utf8(user));
  };

  // No service settings: nothing to carry, and the user's folder is not even made.
  auto nothing = carry();
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(*nothing);
  EXPECT_FALSE(fs::exists(user.parent_path()));

  fs::create_directories(machine.parent_path());
  testenv::write_bytes(machine, settings(std::nullopt, false, true));
  auto made = carry();
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(*made);
  EXPECT_EQ(testenv::read_bytes(user), settings(std::nullopt, false, true));

  testenv::write_bytes(user, settings(HASH_1, true, false));
  auto replaced = carry();
  ASSERT_TRUE(replaced) << replaced.error();
  auto now = config::parse(testenv::read_bytes(user).value_or(""));
  ASSERT_TRUE(now);
  EXPECT_EQ(now->password_key, std::nullopt);
  EXPECT_EQ(now->device_id, ID);
  EXPECT_FALSE(now->allow_ai);
  EXPECT_FALSE(now->start_minimized);

  // A user's file that cannot be replaced is said, with the file's name.
  fs::remove(user);
  testenv::block_replacing(user);
  auto blocked = carry();
  testenv::allow_replacing(user);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Couldn't write " + testenv::utf8(user) + ": ")) << blocked.error();
}

}  // namespace
