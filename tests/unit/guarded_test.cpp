/*
 * Checks that a throw while a lock guard is alive marks the value broken, so later lock and
 * try_lock throw Crash, and that try_lock returns empty instead of waiting.
 */
#include "sync/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Guarded, AFailureWhileHoldingTheLockBreaksIt) {
  Guarded<int> value(1);
  *value.lock() = 2;
  EXPECT_EQ(*value.lock(), 2);
  EXPECT_THROW(
      {
        auto guard = value.lock();
        *guard = 3;
        throw std::runtime_error("failed mid-change");
      },
      std::runtime_error);
  EXPECT_TRUE(value.is_broken());
  EXPECT_THROW(value.lock(), Crash);
  EXPECT_THROW(value.try_lock(), Crash);
}

TEST(Guarded, TryLockNeverWaits) {
  Guarded<int> value(1);
  // The guard stays alive to the end of the test, so the value is still locked when try_lock runs.
  auto held = value.lock();
  EXPECT_FALSE(value.try_lock().has_value());
}
