// The real QuorvaneHost.exe under wine: first start, second start, and hostile settings files.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "testenv.h"
#include "wine_run.h"

namespace {
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) { return testenv::read_bytes(path).value_or(""); }

e2e::ProcessResult start_host(const testenv::TempFolder& data) {
  return e2e::run_under_wine(e2e::win_build_dir() / "QuorvaneHost.exe", {},
                             {{"QUORVANE_DATA_DIR", e2e::wine_path(data.path())}}, 120s);
}

const std::regex& kSettingsLayout = testenv::new_settings_layout();

TEST(HostStart, FirstStartWritesTheBannerAndANewIdentityThatTheSecondStartKeeps) {
  testenv::TempFolder data;
  auto first = start_host(data);
  ASSERT_FALSE(first.timed_out) << first.output;
  EXPECT_EQ(first.exit_code, 0) << first.output;

  std::istringstream log(read_file(data.path() / "host.log"));
  std::string banner, system;
  std::getline(log, banner);
  std::getline(log, system);
  const std::string stamp = "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} UTC\\] ";
  EXPECT_TRUE(std::regex_match(
      banner, std::regex(stamp + "INFO  \\[main\\] ======== started: version 0\\.18\\.2, protocol 17, "
                                 "debug logging ON ========")))
      << banner;
  EXPECT_TRUE(std::regex_match(system, std::regex(stamp + "INFO  \\[main\\] system: windows x86_64")))
      << system;

  auto settings = read_file(data.path() / "host.json");
  EXPECT_TRUE(std::regex_match(settings, kSettingsLayout)) << settings;

  auto second = start_host(data);
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(read_file(data.path() / "host.json"), settings);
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
  ASSERT_FALSE(run.timed_out) << "the host hung on a hostile host.json";
  EXPECT_EQ(run.exit_code, 0) << run.output;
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

}  // namespace
