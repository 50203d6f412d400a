// Natively the program has no Run key to start it at sign-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/env.h"
#include "unattended/unattended.h"

namespace {

TEST(UnattendedAutostart, NativelyThereIsNoStartWithWindows) {
  EXPECT_FALSE(unattended::autostart_enabled());
  auto result = unattended::set_autostart(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Start with Windows is only available on Windows.");
  // The test program is not started with the option.
  EXPECT_FALSE(unattended::started_by_autostart());
  const auto args = env::command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_THAT(args[0], testing::HasSubstr("unit_tests"));
}

}  // namespace
