// The real QuorvaneHost.exe under wine: first start, second start, hostile settings files, the default
// data folder, and the log files and exit codes of the service and its installer.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

#include "testenv.h"
#include "wine_run.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) { return testenv::read_bytes(path).value_or(""); }

std::vector<std::string> lines_of(const fs::path& path) {
  std::istringstream text(read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

e2e::ProcessResult run_host(const std::vector<std::string>& args, const e2e::EnvChanges& env) {
  return e2e::run_under_wine(e2e::win_build_dir() / "QuorvaneHost.exe", args, env, 120s);
}

// Starts the interactive host, which runs until it is ended: it is ended once its start is done
// (the unattended-access line is in its log), or after a minute.
struct Started {
  bool done = false;  // the start finished and the host was still running
  std::string output;
};

Started start_and_end_host(const e2e::EnvChanges& env, const fs::path& log) {
  e2e::WineProcess host(e2e::win_build_dir() / "QuorvaneHost.exe", {}, env);
  bool logged = e2e::wait_for_text(log, "INFO  [main] unattended access: ", 60s);
  bool running = host.running();
  host.kill();
  return {logged && running, host.output()};
}

Started start_host(const testenv::TempFolder& data) {
  return start_and_end_host({{"QUORVANE_DATA_DIR", e2e::wine_path(data.path())}}, data.path() / "host.log");
}

// A line of the main thread's log, after its time stamp.
std::regex main_line(const std::string& level_and_message) {
  return std::regex("\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} UTC\\] " + level_and_message);
}

// Every role's log opens with the same two lines.
void expect_opening_lines(const std::vector<std::string>& log) {
  ASSERT_GE(log.size(), 2u) << "the log has no opening lines";
  EXPECT_TRUE(std::regex_match(
      log[0], main_line("INFO  \\[main\\] ======== started: version 0\\.18\\.2, protocol 17, "
                        "debug logging ON ========")))
      << log[0];
  EXPECT_TRUE(std::regex_match(log[1], main_line("INFO  \\[main\\] system: windows x86_64"))) << log[1];
}

// A folder of the shared wine prefix that one test makes, removed however the test ends.
class PrefixFolder {
 public:
  explicit PrefixFolder(fs::path path) : path_(std::move(path)) {}
  PrefixFolder(const PrefixFolder&) = delete;
  PrefixFolder& operator=(const PrefixFolder&) = delete;
  ~PrefixFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const std::regex& kSettingsLayout = testenv::new_settings_layout();

TEST(HostStart, FirstStartWritesTheBannerAndANewIdentityThatTheSecondStartKeeps) {
  testenv::TempFolder data;
  auto first = start_host(data);
  ASSERT_TRUE(first.done) << first.output;
  expect_opening_lines(lines_of(data.path() / "host.log"));

  auto settings = read_file(data.path() / "host.json");
  EXPECT_TRUE(std::regex_match(settings, kSettingsLayout)) << settings;

  auto second = start_host(data);
  EXPECT_TRUE(second.done) << second.output;
  EXPECT_EQ(read_file(data.path() / "host.json"), settings);
}

// A double click that seemed slow: the second start finds the first one's window, brings it forward
// and ends, and no second host starts under the same ID.
TEST(HostStart, ASecondStartInTheSessionEndsWithZeroAndLeavesTheFirstRunning) {
  testenv::TempFolder data;
  const e2e::EnvChanges env{{"QUORVANE_DATA_DIR", e2e::wine_path(data.path())},
                            {"QUORVANE_RENDERER", "opengl"}};
  e2e::WineProcess first(e2e::win_build_dir() / "QuorvaneHost.exe", {}, env);
  ASSERT_TRUE(e2e::wait_for_text(data.path() / "host.log", "INFO  [main] unattended access: ", 60s))
      << first.output();

  auto second = e2e::run_under_wine(e2e::win_build_dir() / "QuorvaneHost.exe", {}, env, 60s);
  ASSERT_FALSE(second.timed_out) << "the second start kept running: " << second.output;
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_TRUE(first.running()) << first.output();
  // One start in the log, and one host.
  const std::vector<std::string> log = lines_of(data.path() / "host.log");
  auto count = [&](const std::string& part) {
    return std::ranges::count_if(
        log, [&](const std::string& line) { return line.find(part) != std::string::npos; });
  };
  EXPECT_EQ(count("======== started"), 1) << read_file(data.path() / "host.log");
  EXPECT_EQ(count("unattended access: "), 1) << read_file(data.path() / "host.log");
}

struct HostileFile {
  const char* name;
  std::string bytes;
};

void PrintTo(const HostileFile& file, std::ostream* out) { *out << file.name; }

class HostileSettings : public testing::TestWithParam<HostileFile> {};

TEST_P(HostileSettings, GiveANewIdentityAndKeepTheOldFileAside) {
  testenv::TempFolder data;
  testenv::write_bytes(data.path() / "host.json", GetParam().bytes);
  auto run = start_host(data);
  ASSERT_TRUE(run.done) << "the host did not get through its start with a hostile host.json: " << run.output;
  EXPECT_TRUE(std::regex_match(read_file(data.path() / "host.json"), kSettingsLayout));
  EXPECT_EQ(read_file(data.path() / "host.invalid.json"), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileSettings,
    testing::Values(HostileFile{"garbage", "\x7f\x45\x4c\x46 not json at all \x01\x02"},
                    HostileFile{"deep_nesting", std::string(50 * 1024 * 1024, '[')},
                    HostileFile{"invalid_utf8",
                                "{\"device_id\": \"12345678\xff\", \"device_secret\": \"ab\"}"},
                    HostileFile{"repeated_key",
                                "{\"device_id\": \"123456789\", \"device_id\": \"987654321\", "
                                "\"device_secret\": \"ab\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostStart, WithoutADataFolderTheFilesGoToTheRoamingQuorvaneFolder) {
  fs::path roaming = e2e::windows_folder("APPDATA") / "Quorvane";
  // No other test uses the prefix's own folder; one that is there already is not this test's to touch.
  if (fs::exists(roaming)) GTEST_SKIP() << roaming << " exists already; this test leaves it alone";
  PrefixFolder made(roaming);
  auto run = start_and_end_host({{"QUORVANE_DATA_DIR", std::nullopt}}, roaming / "host.log");
  ASSERT_TRUE(run.done) << run.output;
  EXPECT_TRUE(std::regex_match(read_file(roaming / "host.json"), kSettingsLayout))
      << read_file(roaming / "host.json");
  expect_opening_lines(lines_of(roaming / "host.log"));
}

TEST(HostRoles, TheServiceLogsInTheMachineDataFolderWhateverTheDataFolderSaysAndEndsWithZero) {
  fs::path machine = e2e::windows_folder("ProgramData") / "Quorvane";
  if (fs::exists(machine)) GTEST_SKIP() << machine << " exists already; this test leaves it alone";
  PrefixFolder made(machine);
  testenv::TempFolder data;
  auto run = run_host({"--service"}, {{"QUORVANE_DATA_DIR", e2e::wine_path(data.path())}});
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  auto log = lines_of(machine / "service.log");
  expect_opening_lines(log);
  ASSERT_EQ(log.size(), 3u) << read_file(machine / "service.log");
  EXPECT_TRUE(std::regex_match(log[2], main_line("INFO  \\[main\\] service: couldn't start as a service \\(started "
                                                 "by hand\\?\\): IO error in winapi call")))
      << log[2];
  EXPECT_TRUE(fs::is_empty(data.path())) << "the service wrote into the data folder it was started with";
}

// Without the service, the uninstaller ends with its failure line and exit code 1.
TEST(HostRoles, UninstallingAMissingServiceLogsToServiceSetupLogInTheDataFolderAndEndsWithOne) {
  testenv::TempFolder data;
  auto run = run_host({"--uninstall-service"}, {{"QUORVANE_DATA_DIR", e2e::wine_path(data.path())}});
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.exit_code, 1) << run.output;
  auto log = lines_of(data.path() / "service-setup.log");
  expect_opening_lines(log);
  ASSERT_EQ(log.size(), 3u) << read_file(data.path() / "service-setup.log");
  EXPECT_TRUE(std::regex_match(
      log[2], main_line("WARN  \\[main\\] service setup: The service isn't installed \\(IO error in winapi call\\)\\.")))
      << log[2];
  EXPECT_FALSE(fs::exists(data.path() / "host.json")) << "the uninstaller has no use for the settings";
}

}  // namespace
