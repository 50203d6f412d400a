/*
 * Drives the Settings tab's sections in a headless toolkit context. Each test draws a section
 * through a lambda, finds an item's rectangle by its label, clicks its centre with the same
 * lambda, and then checks three things: the commands the app sent, the app's note and draft, and
 * the drawn text. The password tests use three setups. The first is an IPC app given only a shown
 * view. The second is a window that runs the host in process over a state folder. The third is the
 * service's window, whose notes wait for views from the worker. The last two fixtures call
 * take_view before each section so it draws the newest view.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_ui.h"
#include "state/operations.h"
#include "state_folder.h"
#include "ui/frame.h"
#include "ui/panels/panels.h"
#include "ui/panels/settings.h"
#include "ui/theme.h"
#include "unattended/unattended.h"

namespace {

// The note for a password that was stored, flagged false (not an error); it is expected in process
// and, in the service's window, once a later worker view confirms the save.
const std::string SAVED =
    "Password saved. Viewers can now connect with this computer's ID and this password.";
// Drawn while the service's window has no worker view yet, and also used as the error note when a
// click finds the client unconnected.
const std::string CONNECTING = "Connecting to the Quorvane service\u2026";
using Note = std::optional<std::pair<std::string, bool>>;

// Fixture for the unattended section on an IPC app whose shown view the tests set by hand, with no
// take_view, so nothing replaces it between frames.
class UnattendedSection : public testing::Test {
 protected:
  headless_ui::Context ui;
  headless_ui::IpcApp ipc;

  void draw() { ui::draw_unattended_section(ipc.app); }
  // Two passes over the same draw: one finds where Save is laid out, the next clicks its centre,
  // so the button must sit in the same place in both.
  void save() {
    const ImVec2 at = ui.item_rect("Save", [&] { draw(); }).GetCenter();
    ui.click(at, [&] { draw(); });
  }
};

TEST_F(UnattendedSection, SaveSendsAPasswordThatPassesTheRulesAndOtherwiseKeepsItWithTheRulesMessage) {
  // The rules' own verdict on the too-short draft; its error text is the note both rows expect, so
  // the test follows the rule's wording rather than copying it.
  const auto too_short = unattended::validate_password("  1234567  ");
  ASSERT_FALSE(too_short.has_value());
  struct Case {
    const char* what;
    std::string draft;
    std::vector<UiCommand> sent;
    std::string draft_after;
    std::pair<std::string, bool> note;
  };
  // Neither row sends anything; the draft stays exactly as typed (blanks included) and the note
  // carries the rules' error flagged true.
  const Case cases[] = {
      {"too short", "  1234567  ", {}, "  1234567  ", {too_short.error(), true}},
      {"empty", "", {}, "", {too_short.error(), true}},
  };
  // The rules apply the same way whether or not a password is already set, so every row runs under
  // both.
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

// The first click removes and sends RemovePassword. The second click lands on the same point after
// the view says no password is set, and it must send nothing and leave no note, because the button
// is not there.
TEST_F(UnattendedSection, RemovePasswordIsOfferedOnlyWhileOneIsSet) {
  ipc.app.shown_view.password_set = true;
  const ImVec2 at = ui.item_rect("Remove password", [&] { draw(); }).GetCenter();
  ui.click(at, [&] { draw(); });
  EXPECT_EQ(ipc.sent(), std::vector{UiCommand{UiCommand::RemovePassword{}}});

  ipc.app.shown_view.password_set = false;
  ipc.app.password_note.reset();
  ui.click(at, [&] { draw(); });
  EXPECT_EQ(ipc.sent(), std::vector<UiCommand>{});
  EXPECT_FALSE(ipc.app.password_note.has_value());
}

// The window that runs the host knows at once what became of the password, and says it on this tab.
class InProcessPassword : public testing::Test, public testenv::StateFolder {
 protected:
  headless_ui::Context ui;
  ui::HostApp app;

  InProcessPassword() { app.backend.value = HostBackend::Local{state}; }
  // take_view first, so the section reads the state as the previous click left it.
  void draw() {
    ui::take_view(app);
    ui::draw_unattended_section(app);
  }
  void click(const char* label) {
    const ImVec2 at = ui.item_rect(label, [&] { draw(); }).GetCenter();
    ui.click(at, [&] { draw(); });
  }
};

// A good save clears the draft and stores a key. After break_data_folder the next save must fail:
// the key stays as before, the draft is kept, and the note carries the same error the state
// records.
TEST_F(InProcessPassword, TheNoteSaysSavedOnlyWhenItWasAndOtherwiseTheFailure) {
  app.password_draft = "correct horse";
  click("Save");
  EXPECT_EQ(app.password_note, Note({SAVED, false}));
  EXPECT_TRUE(app.password_draft.empty());
  EXPECT_TRUE(state->password_key.lock()->has_value());

  break_data_folder();
  // Copied before the failed save, to prove the stored key did not change.
  const auto before = *state->password_key.lock();
  app.password_draft = "battery staple";
  click("Save");
  ASSERT_TRUE(app.password_note);
  EXPECT_TRUE(app.password_note->second) << app.password_note->first;
  // The same text as the error notice on the Home tab.
  EXPECT_EQ(app.password_note->first, state->last_error.lock()->value_or("none"));
  EXPECT_TRUE(app.password_note->first.starts_with("Couldn't save the unattended-access password: "));
  EXPECT_EQ(app.password_draft, "battery staple") << "kept for another try";
  EXPECT_EQ(*state->password_key.lock(), before);
  // The failure note must be drawn and the earlier success text must be gone.
  const std::string drawn = ui.drawn_text([&] { draw(); });
  EXPECT_NE(drawn.find(app.password_note->first), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("Password saved"), std::string::npos) << drawn;

  // Removed for this run, but the file keeps it: said the same way.
  click("Remove password");
  ASSERT_TRUE(app.password_note);
  EXPECT_TRUE(app.password_note->second);
  EXPECT_TRUE(app.password_note->first.starts_with(
      "Couldn't remove the unattended-access password from the settings file: "))
      << app.password_note->first;
}

// The service's window: nothing can be saved while it shows the placeholder, and what it sends is
// confirmed by the worker's views, not by the sending.
class ServiceWindowPassword : public testing::Test {
 protected:
  headless_ui::Context ui;
  headless_ui::IpcApp ipc;
  HostView worker;

  ServiceWindowPassword() { worker.device_id = "123456789"; }
  void draw() {
    ui::take_view(ipc.app);
    ui::draw_unattended_section(ipc.app);
  }
  void click(const char* label) {
    const ImVec2 at = ui.item_rect(label, [&] { draw(); }).GetCenter();
    ui.click(at, [&] { draw(); });
  }
  // One view line from the worker, read by the client.
  void worker_writes() {
    *ipc.client().view.lock() = worker;
    ipc.client().views_received.fetch_add(1);
    ui.frame([&] { draw(); });
  }
};

TEST_F(ServiceWindowPassword, WithoutTheWorkersViewSaveIsDisabledWithTheReason) {
  ipc.app.password_draft = "correct horse";
  // No worker view has come yet: Save sends nothing, sets no note and keeps the draft, and the
  // section draws the connecting text instead.
  click("Save");
  EXPECT_TRUE(ipc.sent().empty());
  EXPECT_EQ(ipc.app.password_note, std::nullopt);
  EXPECT_EQ(ipc.app.password_draft, "correct horse");
  const std::string drawn = ui.drawn_text([&] { draw(); });
  EXPECT_NE(drawn.find(CONNECTING), std::string::npos) << drawn;

  // The connection lost between the frame's view and the click: the command goes nowhere.
  ui::HostApp app;
  auto unconnected = std::make_shared<ipc::IpcClient>();
  *unconnected->view.lock() = worker;
  app.backend.value = HostBackend::Ipc{unconnected};
  app.password_draft = "correct horse";
  const auto draw_unconnected = [&] {
    ui::take_view(app);
    ui::draw_unattended_section(app);
  };
  ui.click(ui.item_rect("Save", draw_unconnected).GetCenter(), draw_unconnected);
  EXPECT_EQ(app.password_note, Note({CONNECTING, true}));
  EXPECT_EQ(app.password_draft, "correct horse");
}

// Each row: a view before the click, then the click, which must send exactly one command. A view
// written before the worker read the command gives no note. A later view carrying the result
// decides the note. Example "not replaced": set before and after, but error_after is present, so
// the note is that error flagged true.
TEST_F(ServiceWindowPassword, TheNoteWaitsForAViewWrittenAfterTheCommand) {
  struct Row {
    const char* what;
    bool set_before;
    const char* button;
    std::optional<std::string> error_after;  // the worker's error notice once it ran the command
    bool set_after;
    Note note;
  } rows[] = {
      {"saved", false, "Save", std::nullopt, true, Note({SAVED, false})},
      {"replaced", true, "Save", std::nullopt, true, Note({SAVED, false})},
      {"not saved", false, "Save", "Couldn't save the unattended-access password: denied.", false,
       Note({"Couldn't save the unattended-access password: denied.", true})},
      {"not replaced", true, "Save", "Couldn't save the unattended-access password: denied.", true,
       Note({"Couldn't save the unattended-access password: denied.", true})},
      {"removed", true, "Remove password", std::nullopt, false, Note({"Password removed.", false})},
      {"removed for this run only", true, "Remove password",
       "Couldn't remove the unattended-access password from the settings file: denied.", false,
       Note({"Couldn't remove the unattended-access password from the settings file: denied.", true})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    worker.password_set = row.set_before;
    worker.last_error.reset();
    ipc.app.password_note.reset();
    // Gives the section a worker view before the click, so Save is enabled.
    worker_writes();
    ipc.app.password_draft = "correct horse";
    click(row.button);
    ASSERT_EQ(ipc.sent().size(), 1u);
    EXPECT_EQ(ipc.app.password_note, std::nullopt);
    std::string drawn = ui.drawn_text([&] { draw(); });
    EXPECT_NE(drawn.find("Waiting for the Quorvane service"), std::string::npos) << drawn;
    // Written before the worker read the command.
    worker_writes();
    // This view still shows the state before the command, so the note must stay unset.
    EXPECT_EQ(ipc.app.password_note, std::nullopt);
    worker.password_set = row.set_after;
    worker.last_error = row.error_after;
    // The view that answers the command: its password_set and last_error decide the note.
    worker_writes();
    EXPECT_EQ(ipc.app.password_note, row.note);
  }
}

TEST(AiSection, TurningTheSwitchOffSendsOneCommandAndTheSwitchKeepsShowingTheView) {
  headless_ui::Context ui;
  headless_ui::IpcApp ipc;
  // The switch starts on because the view says AI is allowed.
  ipc.app.shown_view.allow_ai = true;
  auto draw = [&] { ui::draw_ai_section(ipc.app); };
  const ImVec2 at = ui.item_rect("##allow-ai", draw).GetCenter();
  ui.click(at, draw);
  ui.frame(draw);
  // One SetAllowAi{false} after a click and a later frame; the shown view still says allowed, so
  // the switch draws the view, not the click, until a new view arrives.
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
  // Lock times are shown as whole minutes, secs / 60 + 1: 59 s gives 1, 60 s gives 2, 299 s gives
  // 5. A lock without a password shows the no-password text. For each case, not_shown names text
  // that must be absent.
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
  // A fresh context and IPC app for each case, so no case sees another's view or layout.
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
  // Tall enough that all six cards are laid out; the default height may clip the last ones.
  ImGui::GetIO().DisplaySize = ImVec2(800, 2000);
  ui.frame([&] { ui::draw_settings_tab(ipc.app); });
  // Five sections' cards and the about card, top to bottom.
  const auto cards = headless_ui::shapes(ui::palette::BORDER);
  ASSERT_EQ(cards.size(), 6u);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  const float header = ImGui::GetTextLineHeight();
  // Example: with 8-point spacing and a line height of h, the gap after every card but the
  // next-to-last is 8 + 6 + h + 8; the gap before the about card is 8 + 6.
  for (std::size_t i = 0; i + 1 < cards.size(); ++i) {
    // The item spacing, the 6 points, and before every card but the about card its header.
    const float expected = spacing + 6.0f + (i + 2 < cards.size() ? header + spacing : 0.0f);
    EXPECT_FLOAT_EQ(cards[i + 1].Min.y - cards[i].Max.y, expected) << "after card " << i;
  }
}

}  // namespace
