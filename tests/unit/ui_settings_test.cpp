#include "ui/panels/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_ui.h"
#include "ui/panels/panels.h"
#include "ui/theme.h"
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

TEST(SettingsTab, TheShownTextsFollowTheView) {
  struct Case {
    const char* what;
    void (*tweak)(HostView&);
    std::string shown;
    std::string not_shown;  // empty: nothing to look for
  };
  const Case cases[] = {
      {"blocked 59 s", [](HostView& v) { v.password_set = true, v.password_locked_secs = 59; },
       "Password set, but blocked for 1 min after wrong attempts", "Password is set"},
      {"blocked 60 s", [](HostView& v) { v.password_set = true, v.password_locked_secs = 60; },
       "blocked for 2 min", "blocked for 1 min"},
      {"blocked 299 s", [](HostView& v) { v.password_set = true, v.password_locked_secs = 299; },
       "blocked for 5 min", "blocked for 4 min"},
      {"blocked without a password", [](HostView& v) { v.password_locked_secs = 120; },
       "No password set. Set one to connect without the one-time code.", "blocked"},
      {"set", [](HostView& v) { v.password_set = true; }, "New password", "No password set"},
      {"no devices", [](HostView&) {},
       "This computer has no microphone or speaker; viewers can still talk to each other.", ""},
      {"a microphone", [](HostView& v) { v.audio_devices.first = {"Mic A"}; }, "Microphone",
       "This computer has no microphone"},
      {"no service here", [](HostView&) {}, "Not installed.", "Running"},
  };
  for (const auto& c : cases) {
    headless_ui::Context ui;
    headless_ui::IpcApp ipc;
    c.tweak(ipc.app.shown_view);
    const std::string text = ui.drawn_text([&] { ui::draw_settings_tab(ipc.app); });
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.what << ":\n" << text;
    if (!c.not_shown.empty()) {
      EXPECT_EQ(text.find(c.not_shown), std::string::npos) << c.what << ":\n" << text;
    }
  }
}

TEST(SettingsTab, SixPointsOfSpaceFollowEachSectionsCard) {
  headless_ui::Context ui;
  headless_ui::IpcApp ipc;
  ui::apply_theme(ImGui::GetStyle());
  ImGui::GetIO().DisplaySize = ImVec2(800, 2000);
  ui.frame([&] { ui::draw_settings_tab(ipc.app); });
  // Five sections' cards and the about card, top to bottom.
  const auto cards = headless_ui::shapes(ui::palette::BORDER);
  ASSERT_EQ(cards.size(), 6u);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float header = ImGui::GetTextLineHeight();
  for (std::size_t i = 0; i + 1 < cards.size(); ++i) {
    // The item spacing, the 6 points, and before every card but the about card its header.
    const float expected = spacing + 6.0f + (i + 2 < cards.size() ? header + spacing : 0.0f);
    EXPECT_FLOAT_EQ(cards[i + 1].Min.y - cards[i].Max.y, expected) << "after card " << i;
  }
}

}  // namespace
