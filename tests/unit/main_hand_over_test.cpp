#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/hub.h"
#include "log_capture.h"
#include "main/startup.h"
#include "state/state.h"

namespace {

struct Ending {
  const char* what;
  void (*end)(main::Engine&);
  std::string line;
  std::string refusal;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.what; }

class MainEnding : public testing::TestWithParam<Ending> {};

// A process that hands its ID to a relaunched copy, or whose window closed, goes offline for good
// and admits nobody any more; with no viewer connected it has nothing to wait for.
TEST_P(MainEnding, StopsTheConnectionForGoodAndAdmitsNobody) {
  main::Engine engine{session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {}, {}, {}, {}}), {}};
  const std::stop_token connection = engine.connection.get_token();
  testenv::LogCapture log;
  GetParam().end(engine);
  EXPECT_TRUE(connection.stop_requested());
  EXPECT_EQ(log.messages(), std::vector<std::string>{GetParam().line});
  EXPECT_EQ(hub::refusal(engine.state->viewer_hub), GetParam().refusal);
  auto refused = hub::join(engine.state->viewer_hub, conn::make_queues().first, "Ann", "10.0.0.1", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MainEnding,
    testing::Values(
        Ending{"hand_over", main::hand_over, "host disconnects all viewers and admits no more (handed over)",
               "Quorvane Host is restarting on the remote computer. Please connect again in a moment."},
        Ending{"window_closed", main::window_closed,
               "host disconnects all viewers and admits no more (window closed)",
               "The host ended the session."}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
