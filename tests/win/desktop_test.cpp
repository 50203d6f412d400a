#include "desktop/desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Wine has one interactive desktop, "Default", which is also the input desktop.
TEST(Desktop, AThreadFollowsTheInputDesktopAndLogsOnlyItsFirstMove) {
  std::optional<std::string> first;
  std::optional<std::string> second;
  CaptureStderr();
  // A new thread: it owns no windows (which would make the move fail) and starts with no state.
  std::thread([&] {
    first = desktop::switch_to_input_desktop();
    second = desktop::switch_to_input_desktop();
  }).join();
  std::string log = GetCapturedStderr();
  EXPECT_EQ(first, "Default");
  EXPECT_EQ(second, "Default");
  EXPECT_THAT(log, HasSubstr("now on the 'Default' desktop"));
  EXPECT_EQ(log.find("now on the"), log.rfind("now on the"));
}

TEST(Desktop, EveryThreadAttachesOnItsOwn) {
  for (int round = 0; round < 3; ++round) {
    CaptureStderr();
    std::optional<std::string> name;
    std::thread([&] { name = desktop::switch_to_input_desktop(); }).join();
    EXPECT_EQ(name, "Default");
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("now on the 'Default' desktop"));
  }
}

TEST(Desktop, TheNormalDesktopIsNotSecure) { EXPECT_FALSE(desktop::on_secure_desktop()); }
