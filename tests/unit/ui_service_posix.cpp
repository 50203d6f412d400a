// The service section where there is no service: natively nothing is installed and an elevated
// start always fails. (Under Windows these would start real elevated copies of the test program.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "headless_ui.h"
#include "ui/panels/settings.h"

namespace {

TEST(ServiceSection, ARefusedElevatedStartShowsItsErrorAndLeavesTheButtonUsable) {
  headless_ui::Context ui;
  headless_ui::IpcApp ipc;
  auto draw = [&] { ui::draw_service_section(ipc.app); };
  const ImVec2 at = ui.item_rect("Install service", draw).GetCenter();
  ui.click(at, draw);
  EXPECT_EQ(ipc.app.service_note, "Administrator rights need Windows.");
  EXPECT_FALSE(ipc.app.service_busy->load());
  EXPECT_EQ(ipc.sent(), std::vector<UiCommand>{});
}

TEST(ServiceSection, AnAwaitedRemovalSeenDoneLogsHandsOverAndEndsTheProcessWithZero) {
  auto busy = std::make_shared<std::atomic<bool>>(true);
  // The copy that starts next is the session's window: this process lets its mark go first.
  auto hand_over = [] { std::fputs("handed over\n", stderr); };
  EXPECT_EXIT(ui::wait_for_service_change(busy, false, hand_over), testing::ExitedWithCode(0),
              "service removed: restarting the window.*handed over");
}

}  // namespace
