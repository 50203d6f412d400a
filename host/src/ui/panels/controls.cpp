#include "ui/panels/controls.h"

#include <cfloat>

#include "logging/applog.h"
#include "text/textfmt.h"
#include "ui/panels/panels.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace ui {

namespace {

constexpr const char* DEFAULT_DEVICE = "Default device";

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

// A selectable row whose text is drawn as it is: a device name may hold "##", which the toolkit
// would otherwise read as the start of an id.
bool selectable_text(const std::string& text, bool marked) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Selectable("##entry", marked, 0, ImVec2(0, ImGui::GetTextLineHeight()));
  if (marked) ImGui::SetItemDefaultFocus();
  // White on the solid accent: a marked entry not under the pointer, or one being pressed.
  const bool hovered = ImGui::IsItemHovered();
  const bool on_accent = (marked && !hovered) || (hovered && ImGui::IsItemActive());
  ImGui::GetWindowDrawList()->AddText(at, on_accent ? palette::WHITE : ImGui::GetColorU32(ImGuiCol_Text),
                                      text.data(), text.data() + text.size());
  return clicked;
}

}  // namespace

void show_controls_panel(HostApp& app) {
  const HostView& view = app.shown_view;
  const auto& [mics, speakers] = view.audio_devices;
  AudioWanted wanted = view.audio_wanted;
  draw_controls_row(app, wanted);
  if (wanted.mic != view.audio_wanted.mic || wanted.speaker != view.audio_wanted.speaker) {
    applog::log_info(textfmt::format("host microphone {}, speaker {}", on_off(wanted.mic), on_off(wanted.speaker)));
    backend::send(app.backend, UiCommand{UiCommand::SetAudio{wanted}});
  }
  if (view.audio_error && (!mics.empty() || !speakers.empty()))
    wrapped_label(textfmt::format("Voice problem: {}", *view.audio_error), fonts().small, palette::DANGER);
}

void draw_controls_row(HostApp& app, AudioWanted& wanted) {
  const bool has_mic = !app.shown_view.audio_devices.first.empty();
  const bool has_speaker = !app.shown_view.audio_devices.second.empty();
  // The cells' own padding would add to the panel's margins above and below the row.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ImGui::GetStyle().CellPadding.x, 0.0f));
  const bool shown = ImGui::BeginTable("controls", 3, ImGuiTableFlags_SizingStretchSame);
  ImGui::PopStyleVar();
  if (!shown) return;

  ImGui::TableNextColumn();
  // A cell without its device shows off whatever the wanted switch says, and leaves it alone.
  const char* mic_label = !has_mic ? "No microphone" : wanted.mic ? "Mic on" : "Mic off";
  if (toggle_button("\U0001F3A4", mic_label, has_mic && wanted.mic, has_mic).clicked && has_mic)
    wanted.mic = !wanted.mic;

  ImGui::TableNextColumn();
  const bool speaker_on = has_speaker && wanted.speaker;
  const char* speaker_icon = speaker_on ? "\U0001F50A" : "\U0001F507";
  const char* speaker_label = !has_speaker ? "No speaker" : wanted.speaker ? "Speaker on" : "Speaker off";
  if (toggle_button(speaker_icon, speaker_label, speaker_on, has_speaker).clicked && has_speaker)
    wanted.speaker = !wanted.speaker;

  ImGui::TableNextColumn();
  const auto unread = app.shown_view.chat_unread;
  const std::string chat_label =
      unread != 0 && !app.chat_open ? textfmt::format("Chat ({})", unread) : std::string("Chat");
  if (toggle_button("\U0001F4AC", chat_label, app.chat_open, true).clicked) {
    app.chat_open = !app.chat_open;
    app.tab = UiTab::Home;
  }
  ImGui::EndTable();
}

void draw_voice_section(const HostBackend& backend,
                        const std::pair<std::vector<std::string>, std::vector<std::string>>& devices,
                        const AudioWanted& shown) {
  AudioWanted wanted = shown;
  const auto [mics, speakers] = devices;

  label("Microphone", fonts().strong, palette::TEXT);
  ImGui::BeginDisabled(mics.empty());
  device_combo("mic", wanted.input, mics);
  ImGui::EndDisabled();

  label("Speaker", fonts().strong, palette::TEXT);
  ImGui::BeginDisabled(speakers.empty());
  device_combo("spk", wanted.output, speakers);
  ImGui::EndDisabled();

  if (mics.empty() && speakers.empty())
    wrapped_label("This computer has no microphone or speaker; viewers can still talk to each other.",
                  fonts().small, palette::MUTED);
  // Device changes write no log line, unlike the switches.
  if (wanted.input != shown.input || wanted.output != shown.output)
    backend::send(backend, UiCommand{UiCommand::SetAudio{wanted}});
}

bool device_combo(const char* id, std::optional<std::string>& chosen, const std::vector<std::string>& names) {
  ImGui::PushID(id);
  ImGui::SetNextItemWidth(-FLT_MIN);
  // As high as the theme's least interactive size, like the text fields.
  const ImVec2 padding = padding_for_height(MIN_INTERACTIVE.y);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
  const ImVec2 frame_min = ImGui::GetCursorScreenPos();
  const float frame_height = ImGui::GetFrameHeight();
  const ImVec2 frame_max(frame_min.x + ImGui::CalcItemWidth(), frame_min.y + frame_height);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const bool open = ImGui::BeginCombo("##device", "");
  ImGui::PopStyleVar();

  // The closed drop-down's text, drawn here for the same reason as the entries'. A name no longer
  // in the list still shows.
  const std::string& shown = chosen ? *chosen : std::string(DEFAULT_DEVICE);
  const ImVec4 clip(frame_min.x + padding.x, frame_min.y, frame_max.x - frame_height, frame_max.y);
  draw->AddText(nullptr, 0.0f, ImVec2(frame_min.x + padding.x, frame_min.y + padding.y),
                ImGui::GetColorU32(ImGuiCol_Text), shown.data(), shown.data() + shown.size(), 0.0f, &clip);

  bool changed = false;
  if (open) {
    if (selectable_text(DEFAULT_DEVICE, !chosen.has_value()) && chosen) {
      chosen.reset();
      changed = true;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const bool marked = chosen && *chosen == names[i];
      if (selectable_text(names[i], marked) && !marked) {
        chosen = names[i];
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  return changed;
}

}  // namespace ui
