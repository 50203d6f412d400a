#include "platform/tz.h"

#include <gtest/gtest.h>

#include "platform/system_text.h"

// Real zones run from UTC-12 to UTC+14, so the bias stays within -840 to 720 minutes.
TEST(TimeZone, BiasIsAPlausibleZone) {
  int bias = tz::current_bias_minutes();
  EXPECT_GE(bias, -14 * 60);
  EXPECT_LE(bias, 12 * 60);
  EXPECT_EQ(bias % 15, 0);
  EXPECT_EQ(textutil::chat_line("host", "hi", true).time.size(), 5u);
}
