#include "ui/panels/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_ui.h"
#include "unattended/unattended.h"

namespace {

class UnattendedSection : public testing::Test {
 protected:
  headless_ui::Context ui;
  headless_ui::IpcApp ipc;

  void draw() { ui::draw_unattended_section(ipc.app); }
  void save() {
    const ImVec2 at = ui.item_rect("Save", [&] { draw(); }).GetCenter();
    ui.click(at, [&] { draw(); });
  }
};

TEST_F(UnattendedSection, SaveSendsAPasswordThatPassesTheRulesAndOtherwiseKeepsItWithTheRulesMessage) {
  const auto too_short = unattended::validate_password("  1234567  ");
  ASSERT_FALSE(too_short.has_value());
  struct Case {
    const char* what;
    std::string draft;
    std::vector<UiCommand> sent;
    std::string draft_after;
    std::pair<std::string, bool> note;
  };
  const Case cases[] = {
      {"too short", "  1234567  ", {}, "  1234567  ", {too_short.error(), true}},
      {"empty", "", {}, "", {too_short.error(), true}},
      // Sent as typed: the rules look past the blanks, the host stores what was typed.
      {"valid", " correct horse ", {UiCommand{UiCommand::SetPassword{" correct horse "}}}, "",
       {"Password saved. Viewers can now connect with this computer's ID and this password.", false}},
  };
  for (bool password_set : {false, true}) {
    for (const auto& c : cases) {
      ipc.app.shown_view.password_set = password_set;
      ipc.app.password_draft = c.draft;
      ipc.app.password_note.reset();
      save();
      EXPECT_EQ(ipc.sent(), c.sent) << c.what;
      EXPECT_EQ(ipc.app.password_draft, c.draft_after) << c.what;
      EXPECT_EQ(ipc.app.password_note, c.note) << c.what;
    }
  }
}

TEST_F(UnattendedSection, RemovePasswordIsOfferedOnlyWhileOneIsSet) {
  ipc.app.shown_view.password_set = true;
  const ImVec2 at = ui.item_rect("Remove password", [&] { draw(); }).GetCenter();
  ui.click(at, [&] { draw(); });
  EXPECT_EQ(ipc.sent(), std::vector{UiCommand{UiCommand::RemovePassword{}}});
  EXPECT_EQ(ipc.app.password_note, std::pair(std::string("Password removed."), false));

  ipc.app.shown_view.password_set = false;
  ipc.app.password_note.reset();
  ui.click(at, [&] { draw(); });
  EXPECT_EQ(ipc.sent(), std::vector<UiCommand>{});
  EXPECT_FALSE(ipc.app.password_note.has_value());
}

TEST(AiSection, TurningTheSwitchOffSendsOneCommandAndTheSwitchKeepsShowingTheView) {
  headless_ui::Context ui;
  headless_ui::IpcApp ipc;
  ipc.app.shown_view.allow_ai = true;
  auto draw = [&] { ui::draw_ai_section(ipc.app); };
  const ImVec2 at = ui.item_rect("##allow-ai", draw).GetCenter();
  ui.click(at, draw);
  ui.frame(draw);
  EXPECT_EQ(ipc.sent(), std::vector{UiCommand{UiCommand::SetAllowAi{false}}});
  EXPECT_TRUE(ipc.app.shown_view.allow_ai);
}

}  // namespace
