#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "main/service_watch.h"

namespace {
using namespace std::chrono_literals;

// The service comes up at the given look; what the watch then does, in order.
struct Watched {
  int up_from = 0;
  bool hand_over_ours = true;
  int looks = 0;
  std::vector<std::string> done;

  main::ServiceWatch watch() {
    return main::ServiceWatch{
        .service_running = [this] { return ++looks > up_from; },
        .hand_over =
            [this] {
              done.push_back("hand over");
              return hand_over_ours;
            },
        .restart = [this] { done.push_back("restart"); },
    };
  }
};

TEST(ServiceWatch, AServiceThatComesUpGetsTheIdAndTheWindowRestarts) {
  struct Row {
    const char* what;
    bool hand_over_ours;
    std::vector<std::string> done;
  } rows[] = {
      {"the watch hands over", true, {"hand over", "restart"}},
      // The window relaunched itself meanwhile: its copy watches in its turn.
      {"handed over already", false, {"hand over"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Watched watched;
    watched.up_from = 2;
    watched.hand_over_ours = row.hand_over_ours;
    testenv::LogCapture log;
    main::watch_for_service(watched.watch(), std::stop_token{}, 1ms);
    EXPECT_EQ(watched.looks, 3);
    EXPECT_EQ(watched.done, row.done);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "the Quorvane service is running: handing over to it and restarting the window"});
  }
}

TEST(ServiceWatch, AStoppedWatchEndsWithoutLookingAgain) {
  Watched watched;
  std::stop_source stop;
  // The hand-over of the renderer chain stops it while it waits its long interval.
  std::thread watcher([&] { main::watch_for_service(watched.watch(), stop.get_token(), 24h); });
  stop.request_stop();
  watcher.join();
  EXPECT_EQ(watched.looks, 0);
  EXPECT_TRUE(watched.done.empty());
}

TEST(ServiceWatch, TheHandOverIsDoneOnceWhoeverAsks) {
  int done = 0;
  main::HandOverOnce hand_over([&] { ++done; });
  EXPECT_TRUE(hand_over());
  EXPECT_FALSE(hand_over());
  EXPECT_EQ(done, 1);
}

}  // namespace
