// The start-up's own reading of its command line, over the native build's: the autostart option is
// looked for among the arguments only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/env.h"
#include "unattended/autostart.h"

namespace {

TEST(UnattendedAutostart, TheTestProgramIsNotStartedByAutostart) {
  // The test program is not started with the option.
  EXPECT_FALSE(unattended::started_by_autostart());
  const auto args = env::command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_THAT(args[0], testing::HasSubstr("unit_tests"));
}

}  // namespace
