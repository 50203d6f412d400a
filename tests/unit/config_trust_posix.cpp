// SYSTEM's settings are only those that SYSTEM and the administrators could have written: for the
// service and its worker, a host.json that another account owns or may change would be someone's
// identity and unattended password. Natively root stands for SYSTEM, so only root can show it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log_capture.h"
#include "platform/file_trust.h"
#include "settings/config.h"
#include "testenv.h"

namespace {

TEST(ConfigTrust, AsSystemSettingsThatAnotherAccountCouldWriteAreSetAsideAndNewOnesMade) {
  if (file_trust::own_account() != file_trust::SYSTEM_SID) GTEST_SKIP() << "only root stands for SYSTEM";
  const std::string planted = R"({"device_id": "123456789", "device_secret": "known", "password_key": "ab"})";
  struct Row {
    const char* what;
    mode_t mode;
    bool given_away;
    std::string why;  // empty: used
  } rows[] = {
      {"SYSTEM's own", 0600, false, ""},
      {"readable by all", 0644, false, ""},
      {"writable by others", 0666, false, "lets other users change it"},
      {"writable by its group", 0660, false, "lets other users change it"},
      {"another user's", 0600, true, "belongs to another user"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testenv::TempFolder folder;
    testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", folder.utf8()};
    const auto path = folder.path() / "host.json";
    testenv::write_bytes(path, planted);
    if (row.given_away) testenv::set_unusual_protection(path);
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
    testenv::LogCapture log;
    Config loaded = config::load("host.json");
    if (row.why.empty()) {
      EXPECT_EQ(loaded.device_id, "123456789");
      EXPECT_TRUE(log.messages().empty());
      continue;
    }
    EXPECT_NE(loaded.device_id, "123456789");
    EXPECT_EQ(loaded.password_key, std::nullopt);
    EXPECT_EQ(testenv::read_bytes(folder.path() / "host.invalid.json"), planted);
    const std::string file = folder.utf8() + "/host.json";
    EXPECT_EQ(log.messages(), std::vector<std::string>{"settings: " + file + " was unusable (" + file + " " + row.why +
                                                       "); kept it as " + folder.utf8() +
                                                       "/host.invalid.json and wrote new settings"});
    // The new file is the process's own, and is used from then on.
    EXPECT_EQ(config::load("host.json").device_id, loaded.device_id);
  }
}

}  // namespace
