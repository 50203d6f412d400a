/*
 * Drives the controls panel and the device chooser in a headless UI by drawing a frame and
 * clicking computed positions. IpcApp holds the app state the panel draws, and its sent() gives
 * the UiCommands the panel produced. open_and_pick opens a drop-down and clicks one entry by row
 * height. The tests check that switch cells send the whole wanted audio settings with one flag
 * flipped, that cells without a device ignore clicks, and that the chat cell only changes local
 * state. They also check the chooser's change result, the closed box's size under the theme, the
 * voice section's mic chooser, and when a voice error is shown.
 */
#include "ui/panels/controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "headless_ui.h"
#include "log_capture.h"
#include "ui/panels/panels.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

using Devices = std::pair<std::vector<std::string>, std::vector<std::string>>;

const Devices BOTH{{"Mic A", "Mic B"}, {"Speakers"}};

class Controls : public testing::Test {
 protected:
  headless_ui::Context ui;
  headless_ui::IpcApp ipc;

  // The frame body that every drawn and clicked frame in this fixture replays.
  void draw() { ui::show_controls_panel(ipc.app); }
  // The centre of cell 0 (microphone), 1 (speaker) or 2 (chat) of the row, which fills the width.
  ImVec2 cell(int index) {
    // A frame is drawn first, so content() reports the area of the layout that is about to be
    // clicked.
    ui.frame([&] { draw(); });
    const ImRect row = ui.content();
    // The row is split into three equal cells and x is the centre of the chosen one; with a width
    // of 300, cell 1 is 150 from the left. y is a fixed 28 below the content top.
    return ImVec2(row.Min.x + row.GetWidth() * (static_cast<float>(index) + 0.5f) / 3, row.Min.y + 28);
  }
  void click_cell(int index) {
    const ImVec2 at = cell(index);
    ui.click(at, [&] { draw(); });
  }
};

// Only the clicked switch flips; the other switch and both device names, even ones not in the list
// such as "Old mic", are sent back unchanged. The log line shows the new state.
TEST_F(Controls, ASwitchCellSendsTheWholeWantedSettingsWithOnlyItsSwitchFlipped) {
  struct Case {
    const char* what;
    int cell;
    AudioWanted shown;
    AudioWanted sent;
    const char* log;
  };
  const Case cases[] = {
      {"mic off, speaker on", 0, {false, true, "Mic B", std::nullopt}, {true, true, "Mic B", std::nullopt},
       "host microphone ON, speaker ON"},
      {"mic on", 0, {true, false, std::nullopt, "Speakers"}, {false, false, std::nullopt, "Speakers"},
       "host microphone OFF, speaker OFF"},
      {"speaker on", 1, {true, true, "Mic A", "Speakers"}, {true, false, "Mic A", "Speakers"},
       "host microphone ON, speaker OFF"},
      {"speaker off, gone device", 1, {false, false, "Old mic", "Old speaker"},
       {false, true, "Old mic", "Old speaker"}, "host microphone OFF, speaker ON"},
  };
  for (const auto& c : cases) {
    ipc.app.shown_view.audio_devices = BOTH;
    ipc.app.shown_view.audio_wanted = c.shown;
    // A fresh capture for each case, so messages holds only what this click logged.
    testenv::LogCapture log;
    click_cell(c.cell);
    const auto messages = log.messages();
    EXPECT_EQ(ipc.sent(), std::vector{UiCommand{UiCommand::SetAudio{c.sent}}}) << c.what;
    EXPECT_EQ(messages, std::vector<std::string>{c.log}) << c.what;
  }
}

// Each device case is tried with both switches off and on, which shows that the missing device,
// not the switch, blocks the click.
TEST_F(Controls, ACellWithoutItsDeviceIgnoresClicksWhateverTheSwitchSays) {
  struct Case {
    const char* what;
    Devices devices;
    int cell;
  };
  const Case cases[] = {
      {"no microphone", {{}, {"Speakers"}}, 0},
      {"no speaker", {{"Mic A"}, {}}, 1},
      {"nothing, microphone cell", {}, 0},
      {"nothing, speaker cell", {}, 1},
  };
  for (const auto& c : cases) {
    for (bool on : {false, true}) {
      ipc.app.shown_view.audio_devices = c.devices;
      ipc.app.shown_view.audio_wanted = {on, on, std::nullopt, std::nullopt};
      click_cell(c.cell);
      EXPECT_EQ(ipc.sent(), std::vector<UiCommand>{}) << c.what << (on ? ", switch on" : ", switch off");
    }
  }
}

// The first click opens chat, the second closes it, and both switch the tab to Home. No command is
// sent because chat is local state.
TEST_F(Controls, TheChatCellTogglesThePanelAndShowsTheHomeTab) {
  ipc.app.shown_view.audio_devices = BOTH;
  ipc.app.tab = ui::UiTab::Settings;
  click_cell(2);
  EXPECT_TRUE(ipc.app.chat_open);
  EXPECT_EQ(ipc.app.tab, ui::UiTab::Home);
  ipc.app.tab = ui::UiTab::Settings;
  click_cell(2);
  EXPECT_FALSE(ipc.app.chat_open);
  EXPECT_EQ(ipc.app.tab, ui::UiTab::Home);
  EXPECT_EQ(ipc.sent(), std::vector<UiCommand>{});
}

// Clicks the drop-down whose closed box has its centre at, then entry index of its list (0 is
// "Default device"); false when no list opened.
bool open_and_pick(headless_ui::Context& ui, const std::function<void()>& draw, ImVec2 at, int index) {
  // The click opens the list, and one more frame lets ImGui create and lay out the popup window of
  // the first combo.
  ui.click(at, draw);
  ui.frame(draw);
  ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
  if (!list || !list->Active) return false;
  // Entry i is clicked at half a line below start + i × (line height + spacing). With a line
  // height of 16 and a spacing of 4, entry 2 is hit 48 below the list start and 20 in from its
  // left.
  const float row = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
  const ImVec2 start = list->DC.CursorStartPos;
  ui.click(ImVec2(start.x + 20, start.y + row * static_cast<float>(index) + ImGui::GetTextLineHeight() / 2), draw);
  return true;
}

// The device chooser alone at the top of the window.
class Chooser : public testing::Test {
 protected:
  headless_ui::Context ui;
  std::optional<std::string> chosen;
  std::vector<std::string> names{"Mic A", "Mic B"};
  bool changed = false;

  // The result is ORed in across every frame of a pick, so a change reported in any of them is
  // kept.
  void draw() { changed = ui::device_combo("mic", chosen, names) || changed; }
  bool pick(int index) {
    // Reset first, so changed reflects only this pick.
    changed = false;
    ui.frame([&] { draw(); });
    const ImRect area = ui.content();
    // The closed box is aimed at its centre: the middle of the content width, half a frame height
    // below the top.
    return open_and_pick(ui, [&] { draw(); },
                         ImVec2(area.GetCenter().x, area.Min.y + ImGui::GetFrameHeight() / 2), index);
  }
};

// Entry 0 is the default and entries 1 onward are the names in order, so entry 2 is "Mic B".
// Choosing what is already chosen reports no change.
TEST_F(Chooser, AnEntryNotMarkedSetsTheChoiceTheMarkedOneChangesNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> before;
    int entry;
    std::optional<std::string> after;
    bool changed;
  };
  const Case cases[] = {
      {"a name, from the default", std::nullopt, 2, "Mic B", true},
      {"the default, from a name", "Mic A", 0, std::nullopt, true},
      {"another name", "Mic A", 2, "Mic B", true},
      {"the marked default", std::nullopt, 0, std::nullopt, false},
      {"the marked name", "Mic B", 2, "Mic B", false},
      // A vanished name is marked nowhere: the default is a change, and so is any listed name.
      {"the default, from a vanished name", "Old mic", 0, std::nullopt, true},
      {"a name, from a vanished name", "Old mic", 1, "Mic A", true},
  };
  for (const auto& c : cases) {
    chosen = c.before;
    ASSERT_TRUE(pick(c.entry)) << c.what;
    EXPECT_EQ(chosen, c.after) << c.what;
    EXPECT_EQ(changed, c.changed) << c.what;
  }
}

// With the theme applied, exactly one shape is drawn in the outline colour, whether or not a name
// is chosen. It is 36 high and as wide as the content, and the last text drawn must be within 2 px
// of its vertical centre.
TEST_F(Chooser, TheClosedBoxIsAsHighAsTheThemesLeastInteractiveSize) {
  ui::apply_theme(ImGui::GetStyle());
  for (std::optional<std::string> choice : {std::optional<std::string>(), std::optional<std::string>("Mic B")}) {
    chosen = choice;
    ui.frame([&] { draw(); });
    const auto outlines = headless_ui::shapes(ui::rgb(213, 219, 227));
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_FLOAT_EQ(outlines[0].GetHeight(), 36.0f);
    EXPECT_FLOAT_EQ(outlines[0].GetWidth(), ui.content().GetWidth());
    // The chosen name sits in the middle of the box.
    const auto text = headless_ui::shapes(ImGui::GetColorU32(ImGuiCol_Text));
    ASSERT_FALSE(text.empty());
    EXPECT_NEAR(text.back().GetCenter().y, outlines[0].GetCenter().y, 2.0f);
  }
}

// Each case gets its own context and app, so no open list or sent command carries over. The
// chooser sends SetAudio with only the input replaced and the rest taken from shown. With no
// microphone the list never opens and nothing is sent.
TEST(VoiceSection, TheMicChooserSendsTheWantedSettingsWithTheNewInputAndOpensOnlyWithDevices) {
  struct Case {
    const char* what;
    Devices devices;
    int entry;
    bool opens;
    std::vector<UiCommand> sent;
  };
  const AudioWanted shown{true, false, "Old mic", "Speakers"};
  const Case cases[] = {
      {"the default", BOTH, 0, true, {UiCommand{UiCommand::SetAudio{{true, false, std::nullopt, "Speakers"}}}}},
      {"a name", BOTH, 2, true, {UiCommand{UiCommand::SetAudio{{true, false, "Mic B", "Speakers"}}}}},
      {"no microphone", {{}, {"Speakers"}}, 0, false, {}},
  };
  for (const auto& c : cases) {
    headless_ui::Context ui;
    headless_ui::IpcApp ipc;
    auto voice = [&] { ui::draw_voice_section(ipc.app.backend, c.devices, shown); };
    ui.frame(voice);
    const ImRect area = ui.content();
    // The "mic" chooser sits right under its caption.
    const float top = area.Min.y + ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
    EXPECT_EQ(open_and_pick(ui, voice, ImVec2(area.GetCenter().x, top + ImGui::GetFrameHeight() / 2), c.entry),
              c.opens)
        << c.what;
    EXPECT_EQ(ipc.sent(), c.sent) << c.what;
  }
}

// The same error text is set in every case; it must appear when either device list has an entry
// and be absent when both are empty.
TEST(ControlsPanel, AVoiceProblemShowsOnlyWhenADeviceExists) {
  struct Case {
    const char* what;
    std::pair<std::vector<std::string>, std::vector<std::string>> devices;
    bool shown;
  };
  const Case cases[] = {
      {"a microphone", {{"Mic A"}, {}}, true},
      {"a speaker", {{}, {"Speakers"}}, true},
      {"no device", {}, false},
  };
  for (const auto& c : cases) {
    headless_ui::Context ui;
    headless_ui::IpcApp ipc;
    ipc.app.shown_view.audio_devices = c.devices;
    ipc.app.shown_view.audio_error = "the speaker could not be opened";
    const std::string text = ui.drawn_text([&] { ui::show_controls_panel(ipc.app); });
    EXPECT_EQ(text.find("Voice problem: the speaker could not be opened") != std::string::npos, c.shown)
        << c.what << ":\n" << text;
  }
}

}  // namespace
