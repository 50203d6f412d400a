// Start with Windows in the signed-in user's Run key, and the command line it starts the program with.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "headless_ui.h"
#include "ipc/client.h"
#include "log_capture.h"
#include "platform/env.h"
#include "platform/filesys.h"
#include "platform/wide_win.h"
#include "testenv.h"
#include "text/textfmt.h"
#include "ui/window.h"
#include "unattended/autostart.h"

using testing::ElementsAre;

namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t RUN_VALUE[] = L"Quorvane Host";

// The value's text and type, or none when it is missing.
std::optional<std::pair<std::string, DWORD>> run_value() {
  wchar_t data[1024];
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::pair{wide::to_utf8(std::wstring_view(data, size / sizeof(wchar_t) - 1)), type};
}

DWORD value_count() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD count = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                   nullptr, nullptr);
  RegCloseKey(key);
  return count;
}

std::string program_path() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return wide::to_utf8(std::wstring_view(path, length));
}

// The value must not outlive the test: the prefix would start this test program at the next sign-in.
class Autostart : public testing::Test {
 protected:
  void SetUp() override { remove(); }
  void TearDown() override { remove(); }
  static void remove() { RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE); }
};

TEST_F(Autostart, OnWritesTheQuotedProgramPathAndTheOptionOnceAndOffRemovesIt) {
  const DWORD before = value_count();
  testenv::LogCapture log;
  ASSERT_TRUE(unattended::set_autostart(true));
  ASSERT_TRUE(unattended::set_autostart(true));
  const std::string command = textfmt::format("\"{}\" --autostart", program_path());
  EXPECT_EQ(run_value(), std::pair(command, DWORD{REG_SZ}));
  EXPECT_EQ(value_count(), before + 1);
  EXPECT_TRUE(unattended::autostart_enabled());

  ASSERT_TRUE(unattended::set_autostart(false));
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(unattended::autostart_enabled());
  // Already off: still a success, still logged.
  ASSERT_TRUE(unattended::set_autostart(false));
  EXPECT_THAT(log.messages(), ElementsAre("start with Windows: ON (" + command + ")",
                                          "start with Windows: ON (" + command + ")",
                                          "start with Windows: OFF", "start with Windows: OFF"));
}

void set_run_value(const std::string& text) {
  const std::wstring value = wide::to_utf16(text);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// The switch shows what happens at sign-in: a copy elsewhere starts while it is there, and a value
// whose program was removed, or that names none, starts nothing.
TEST_F(Autostart, AValueCountsAsOnWhileTheProgramItNamesExists) {
  testenv::TempFolder folder;
  const std::string copy = testenv::utf8(folder.path() / "Other place" / "QuorvaneHost.exe");
  std::filesystem::create_directories(folder.path() / "Other place");
  testenv::write_bytes(filesys::to_path(copy), "a copy of the program");
  set_run_value("\"" + copy + "\" --autostart");
  EXPECT_TRUE(unattended::autostart_enabled());
  std::filesystem::remove(filesys::to_path(copy));
  EXPECT_FALSE(unattended::autostart_enabled());

  for (const std::string& value :
       {program_path() + " --autostart", "\"" + program_path(), std::string("\"\""),
        "\"" + testenv::utf8(folder.path()) + "\" --autostart"}) {
    set_run_value(value);
    EXPECT_FALSE(unattended::autostart_enabled()) << value;
  }
}

// Installing the service points the value, when it is there, at the installed program.
TEST_F(Autostart, TheValueFollowsTheInstalledProgramOnlyWhenItIsThere) {
  const std::string installed = "C:\\Program Files\\Quorvane\\QuorvaneHost.exe";
  testenv::LogCapture log;
  unattended::point_autostart_at(installed);
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_TRUE(log.messages().empty());

  ASSERT_TRUE(unattended::set_autostart(true));
  testenv::LogCapture moved;
  unattended::point_autostart_at(installed);
  const std::string command = "\"" + installed + "\" --autostart";
  EXPECT_EQ(run_value(), std::pair(command, DWORD{REG_SZ}));
  // Already there: written once.
  unattended::point_autostart_at(installed);
  EXPECT_THAT(moved.messages(), ElementsAre("start with Windows: ON (" + command + ")"));

  // Off for the switch, not text: left alone.
  const DWORD number = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE, REG_DWORD, &number, sizeof number),
            ERROR_SUCCESS);
  unattended::point_autostart_at(installed);
  ASSERT_TRUE(run_value());
  EXPECT_EQ(run_value()->second, DWORD{REG_DWORD});
}

TEST_F(Autostart, AValueThatIsNotTextCountsAsOff) {
  const DWORD number = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE, REG_DWORD, &number, sizeof number),
            ERROR_SUCCESS);
  EXPECT_FALSE(unattended::autostart_enabled());
}

TEST_F(Autostart, TheWindowsSwitchesStartFromTheRunKey) {
  testenv::TempFolder data;
  testenv::ScopedVar dir("QUORVANE_DATA_DIR", data.utf8());
  for (bool on : {true, false}) {
    ASSERT_TRUE(unattended::set_autostart(on));
    headless_ui::Context ui;
    ui::CreationContext context;
    context.backend = HostBackend{HostBackend::Ipc{std::make_shared<ipc::IpcClient>()}};
    auto app = ui::create_app(context);
    EXPECT_EQ(app->start_with_windows_on, on);
  }
}

TEST(CommandLine, TheProgramPathComesFirstAndTheTestsAreNotStartedByTheRunKey) {
  const auto args = env::command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_THAT(args[0], testing::HasSubstr("win_tests"));
  EXPECT_FALSE(unattended::started_by_autostart());
}

}  // namespace
