#include <gtest/gtest.h>

#include <chrono>

#include "hub/hub.h"
#include "log_capture.h"
#include "main/startup.h"
#include "state/state.h"

// A process that hands its ID to a relaunched copy goes offline for good and ends every session
// (their Disconnect has gone out when it returns) before the copy starts.
TEST(MainHandOver, StopsTheConnectionForGoodAndEndsTheSessions) {
  main::Engine engine{session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}}), {}};
  const std::stop_token connection = engine.connection.get_token();
  testenv::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  main::hand_over(engine);
  EXPECT_GE(std::chrono::steady_clock::now() - start, hub::CLOSE_DELAY);
  EXPECT_TRUE(connection.stop_requested());
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"host disconnects all viewers and admits no more (handed over)"});
  // The relaunched copy alone admits viewers from now on.
  EXPECT_EQ(hub::refusal(engine.state->viewer_hub),
            "Quorvane Host is restarting on the remote computer. Please connect again in a moment.");
  EXPECT_FALSE(hub::join(engine.state->viewer_hub, conn::make_queues().first, "Ann", "10.0.0.1", nullptr));
}
