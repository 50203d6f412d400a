#include "platform/threads.h"

#include <gtest/gtest.h>

#include "platform/env.h"

TEST(Threads, SpawnNamesTheThreadAndCatchesItsFailure) {
  std::optional<std::string> seen;
  auto thread = threads::spawn("worker-1", [&] {
    seen = threads::current_name();
    fatal("broken on purpose");
  });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  EXPECT_EQ(seen, "worker-1");
}

TEST(Env, SetButEmptyIsNotAbsent) {
  ASSERT_TRUE(env::set("QUORVANE_TEST_EMPTY", ""));
  EXPECT_EQ(env::get("QUORVANE_TEST_EMPTY"), std::string());
  EXPECT_EQ(env::get("QUORVANE_TEST_SURELY_UNSET"), std::nullopt);
}
