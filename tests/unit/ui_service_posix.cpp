// The service section where there is no service: natively nothing is installed and an elevated
// start always fails. (Under Windows these would start real elevated copies of the test program.)
#include <gtest/gtest.h>

#include <atomic>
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

TEST(ServiceSection, AnAwaitedRemovalSeenDoneLogsAndEndsTheProcessWithZero) {
  auto busy = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EXIT(ui::wait_for_service_change(busy, false), testing::ExitedWithCode(0),
              "service removed: restarting the window");
}

}  // namespace
