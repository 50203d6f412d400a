// The "Start with Windows" switches where the change always fails: natively there is no Run key.
// (Under Windows the change would write the test program into the real Run key.)
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "headless_ui.h"
#include "ui/panels/panels.h"
#include "ui/panels/settings.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

TEST(StartWithWindows, AFailedChangeShowsTheBoxAndTheSwitchStaysOff) {
  struct Place {
    const char* what;
    std::function<void(ui::HostApp&)> draw;
    std::size_t switches;  // in the drawing, all of them off
  };
  const Place places[] = {
      {"the Home tab's idle card", [](ui::HostApp& app) { ui::draw_home_tab(app, {}); }, 1},
      {"the Settings tab's startup section", [](ui::HostApp& app) { ui::draw_startup_section(app); }, 2},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    headless_ui::Context ui;
    headless_ui::IpcApp ipc;
    auto draw = [&] { place.draw(ipc.app); };
    const ImVec2 at = ui.item_rect("##start-with-windows", draw).GetCenter();
    testing::internal::CaptureStderr();
    ui.click(at, draw);
    const std::string box = testing::internal::GetCapturedStderr();
    EXPECT_EQ(box,
              "Quorvane: Couldn't change the Windows start-up setting: Start with Windows is only available on "
              "Windows.\n");
    EXPECT_FALSE(ipc.app.start_with_windows_on);
    ui.frame(draw);
    // An off switch's track is (203,210,220), an on one's the accent.
    const auto tracks = headless_ui::shapes(ui::rgb(203, 210, 220));
    EXPECT_EQ(tracks.size(), place.switches);
    EXPECT_TRUE(headless_ui::shapes(ui::palette::ACCENT).empty());
    EXPECT_EQ(ipc.sent(), std::vector<UiCommand>{});
  }
}

}  // namespace
