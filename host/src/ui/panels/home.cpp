// The Home tab: the ID and one-time code, the server line and idle card without viewers, the guide,
// AI and last-activity cards with them, and the chat.
#include <chrono>
#include <string>
#include <variant>

#include "imgui_internal.h"
#include "text/textfmt.h"
#include "text/textutil.h"
#include "ui/panels/panels.h"
#include "ui/widgets.h"
#include "unattended/autostart.h"

namespace ui {
namespace {

using namespace palette;

// Returned by copy_note_text whenever no copy note is recent, so it fills the ID card's note line
// in most frames.
constexpr const char* HINT =
    "Give the ID and code only to someone you trust. A new code is made each time Quorvane starts.";

// A column whose lines follow each other without vertical spacing.
template <class Draw>
void tight_column(Draw draw) {
  ImGui::BeginGroup();
  // Only the vertical item spacing goes to 0 while the lines are drawn; the group makes the whole
  // column one item, so a SameLine before the call puts all of its lines beside the preceding
  // icon.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  draw();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

// A small button (no vertical padding) with a tooltip.
Response small_button(const char* text, std::string_view tip, std::optional<ImU32> colour = std::nullopt) {
  // The colour is pushed and popped only when given, so the style stack stays balanced either way.
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  Response response;
  response.clicked = ImGui::SmallButton(text);
  // Read right after SmallButton because IsItemHovered asks about the last item; the tooltip below
  // also attaches to that button, after the colour is popped.
  response.hovered = ImGui::IsItemHovered();
  if (colour) ImGui::PopStyleColor();
  tooltip(tip);
  return response;
}

// The text width plus the horizontal frame padding on both sides, so place_right can reserve the
// button's room before it is drawn: text 12 wide with padding 4 gives 20.
float small_button_width(const char* text) {
  return ImGui::CalcTextSize(text).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// A red card with the warning sign, the error wrapped beside it and a dismiss button;
// draw_home_tab draws it in both states whenever the view has last_error.
void draw_error_banner(HostApp& app, const std::string& error) {
  ImGui::PushID("error");  // its "✖" is not the chat's
  Frame card(card_look(PALE_RED, rgb(241, 196, 196)));
  // Taken before anything is drawn so the full height of the wrapped error can be measured after
  // it.
  const float top = ImGui::GetCursorScreenPos().y;
  label("\u26A0", nullptr, palette::DANGER);
  ImGui::SameLine();
  const float button = small_button_width("\u2716");
  // The right margin keeps the button's width plus one item spacing free, so no line of the error
  // runs under the "✖".
  wrapped_label(error, nullptr, DARK_RED, button + ImGui::GetStyle().ItemSpacing.x);
  // The button sits in the middle of the row, however many lines the error takes.
  const float row = ImGui::GetItemRectMax().y - top;
  place_right(button);
  // A small button is as high as its text.
  const float centred = top + std::max(0.0f, (row - ImGui::GetFontSize()) * 0.5f);
  // Example: an error 54 high with a 16-point font puts the button at top + 19; a row lower than
  // the font gives max(0, negative) = 0, so the button stays at top.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, centred));
  // Only asks the backend; the banner goes away when a later view has no last_error.
  if (small_button("\u2716", "Dismiss").clicked) backend::send(app.backend, {UiCommand::DismissError{}});
  ImGui::PopID();
}

// The ID is drawn grouped in threes and the code split by code_text; each copy button fills the
// clipboard and records a timed note that the line under the card shows.
void draw_id_card(HostApp& app) {
  const HostView& view = app.shown_view;
  Frame card(card_look());
  section_header("YOUR ID");
  label(textutil::group_in_threes(view.device_id), fonts().id, palette::TEXT);
  // Reserves 40 points at the right edge for the copy button on the ID's line.
  place_right(40.0f);
  if (copy_button("Copy ID").clicked) {
    ImGui::SetClipboardText(view.device_id.c_str());
    // The time stored with the note lets copy_note_text show it briefly and then fall back to the
    // hint.
    app.copy_note.emplace("ID copied", std::chrono::steady_clock::now());
  }
  divider();
  section_header("ONE-TIME CODE");
  label(code_text(view.access_code), fonts().code, palette::TEXT);
  ButtonLook icon_look;
  icon_look.font = fonts().icon;
  icon_look.min_size = ImVec2(40.0f, 40.0f);
  // Reserves the refresh button, one item spacing and 40 points for the copy button that follows
  // on the same line, so the pair ends at the right edge.
  place_right(button_width("\u21BB", icon_look) + ImGui::GetStyle().ItemSpacing.x + 40.0f);
  // Only a request: the new code appears once a later view carries it.
  if (icon_button("\u21BB", "Make a new code").clicked) backend::send(app.backend, {UiCommand::NewCode{}});
  ImGui::SameLine();
  if (copy_button("Copy code").clicked) {
    ImGui::SetClipboardText(view.access_code.c_str());
    app.copy_note.emplace("Code copied", std::chrono::steady_clock::now());
  }
  // Worked out anew each frame from the current time, so the note turns back into the hint without
  // any event.
  wrapped_label(copy_note_text(app, std::chrono::steady_clock::now()), fonts().note, palette::MUTED);
}

// The server pill's text, its fill, its dot colour and its text colour.
struct ServerLook {
  std::string text;
  ImU32 fill, dot, colour;
};

// std::visit calls the Pick overload for whichever alternative status.value holds; only Offline
// puts extra text, its error, into the line.
ServerLook server_look(const ServerStatus& status) {
  struct Pick {
    ServerLook operator()(const ServerStatus::Connecting&) const {
      return {"Connecting to the server\u2026", rgb(241, 243, 246), palette::MUTED, palette::MUTED};
    }
    ServerLook operator()(const ServerStatus::Online&) const {
      return {"Online \u2014 ready for connections", PALE_GREEN, OK_GREEN, DARK_GREEN};
    }
    ServerLook operator()(const ServerStatus::Offline& offline) const {
      return {textfmt::format("Offline: {} \u2014 retrying", offline.error), PALE_ORANGE, rgb(194, 65, 12),
              BROWN};
    }
  };
  return std::visit(Pick{}, status.value);
}

void draw_server_line(const HostApp& app) {
  const ServerLook look = server_look(app.shown_view.server);
  FrameLook pill = pill_look(look.fill, 12.0f, 6.0f);
  Frame frame(pill);
  ImFont* font = or_current(fonts().note_strong);
  // The dot takes the size of the font the text uses, so it matches the text's height.
  dot(look.dot, font->FontSize);
  ImGui::SameLine();
  label(look.text, fonts().note_strong, look.colour);
}

void draw_idle_card(HostApp& app) {
  Frame card(card_look());
  label("\U0001F512", fonts().symbol, palette::TEXT);
  ImGui::SameLine();
  tight_column([] {
    label("Unattended access", fonts().strong, palette::TEXT);
    label("Connect with a password, no code needed", fonts().small, palette::MUTED);
  });
  // With a password the card only shows "On"; without one, "Set up" switches to the Settings tab,
  // where the password is entered.
  if (app.shown_view.password_set) {
    place_right(badge_width("On"));
    badge("On", DARK_GREEN, PALE_GREEN);
  } else {
    const ButtonLook plain;
    place_right(button_width("Set up", plain));
    if (button("Set up", plain).clicked) app.tab = UiTab::Settings;
  }
  divider();
  label("Start with Windows", fonts().strong, palette::TEXT);
  place_right(44.0f);
  // The same switch as the Settings tab's STARTUP section, so both change the same app state.
  start_with_windows_switch(app);
}

void draw_guide_banner(HostApp& app, const GuideStep& guide) {
  Frame card(card_look(rgb(255, 251, 235), rgb(245, 158, 11)));
  label(textfmt::format("Your supporter suggests \u00B7 step {} of {}", guide.index, guide.total),
        fonts().small_strong, NAVY);
  wrapped_label(guide.instruction, fonts().heading, palette::TEXT);
  // The "Type:" line appears only when the step gives text to type.
  if (!guide.type_text.empty()) {
    label("Type:", nullptr, palette::MUTED);
    ImGui::SameLine();
    label(guide.type_text, fonts().mono_strong, palette::TEXT);
  }
  // Only a note here; the marking itself is drawn elsewhere on the screen.
  if (guide.area) label("The place is marked in orange on your screen.", fonts().small, palette::MUTED);
  if (button("Hide", ButtonLook{}).clicked) backend::send(app.backend, {UiCommand::HideGuide{}});
}

// Scans every viewer's ai_uses for an exact match and stops at the first; an empty list gives
// false.
bool any_uses(const std::vector<const ViewerView*>& viewers, std::string_view use) {
  for (const ViewerView* viewer : viewers)
    for (const auto& each : viewer->ai_uses)
      if (each == use) return true;
  return false;
}

// Dereferences viewer->ai without a check, so every entry must have ai set; draw_home_tab passes
// only such viewers.
void draw_ai_card(HostApp& app, const std::vector<const ViewerView*>& ai_viewers) {
  std::string names;
  std::vector<std::string> providers;
  for (const ViewerView* viewer : ai_viewers) {
    if (!names.empty()) names += ", ";
    names += viewer->name;
    // A provider is named again only after a different one.
    if (providers.empty() || providers.back() != *viewer->ai) providers.push_back(*viewer->ai);
  }
  std::string sent_to;
  // Example: providers A, A, B give {A, B} and "A, B"; A, B, A keeps A twice, since only
  // neighbours are merged.
  for (const auto& provider : providers) sent_to += (sent_to.empty() ? "" : ", ") + provider;

  Frame card(card_look(palette::WHITE, palette::ACCENT));
  label("\u2728", fonts().symbol, palette::TEXT);
  ImGui::SameLine();
  tight_column([&] {
    label("AI assistant is active", fonts().strong, palette::TEXT);
    label(textfmt::format("Used by {} in this session", names), fonts().small, palette::MUTED);
  });
  {
    // The inner frame lives in its own block so it closes before the full-width button is laid out
    // below it.
    FrameLook inner;
    inner.fill = palette::PANEL;
    inner.rounding = 8.0f;
    inner.margin = ImVec4(9.0f, 9.0f, 9.0f, 9.0f);
    Frame frame(inner);
    label("\u2022 Reads the chat in this session", fonts().small, palette::TEXT);
    if (any_uses(ai_viewers, "screen"))
      label("\u2022 Sees your screen (snapshots when the supporter asks)", fonts().small, palette::TEXT);
    if (any_uses(ai_viewers, "voice"))
      label("\u2022 Hears the call (turned into text)", fonts().small, palette::TEXT);
    label(textfmt::format("\u2022 Sent to {}, using the supporter's account", sent_to), fonts().small,
          palette::TEXT);
    label("\u2022 Passwords, card numbers and e-mail addresses are removed first", fonts().small,
          palette::TEXT);
  }
  ButtonLook wide;
  wide.font = fonts().strong;
  // The button spans whatever width is left in the card.
  wide.min_size = ImVec2(ImGui::GetContentRegionAvail().x, 36.0f);
  if (button("Turn off AI for this session", wide).clicked)
    backend::send(app.backend, {UiCommand::AiOffSession{}});
}

void draw_last_activity(const std::string& activity) {
  Frame card(card_look());
  label("\u2714", nullptr, OK_GREEN);
  ImGui::SameLine();
  // One line, cut off with an ellipsis where the card ends.
  FontScope font(fonts().note);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // At least 1 so the reserved item and the clip rectangle never get a zero or negative width in a
  // very narrow card.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 size(width, ImGui::GetTextLineHeight());
  // RenderTextEllipsis only draws, so the Dummy is what moves the cursor and gives the layout the
  // line's size.
  ImGui::Dummy(size);
  const ImVec2 end(at.x + width, at.y + size.y);
  // RenderTextEllipsis draws in the style's text colour, so the colour is pushed around the call.
  ImGui::PushStyleColor(ImGuiCol_Text, palette::TEXT);
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), at, end, end.x, end.x, activity.data(),
                            activity.data() + activity.size(), nullptr);
  ImGui::PopStyleColor();
}

}  // namespace

// "123456" gives "123 456" and "1234567" gives "123 4567"; a code of three characters or fewer
// gets a trailing space: "12" gives "12 ".
std::string code_text(std::string_view code) {
  if (code.size() <= 3) return std::string(code) + " ";
  return textfmt::format("{} {}", code.substr(0, 3), code.substr(3));
}

std::string copy_note_text(const HostApp& app, std::chrono::steady_clock::time_point now) {
  // Elapsed time is floored to whole seconds before comparing: 1.9 s floors to 1 and shows the
  // note, 2.0 s gives 2 and the hint. The note itself is never cleared here.
  if (app.copy_note &&
      std::chrono::floor<std::chrono::seconds>(now - app.copy_note->second) <= std::chrono::seconds(1))
    return app.copy_note->first;
  return HINT;
}

void start_with_windows_switch(HostApp& app) {
  // The switch edits this local copy; app's value changes only after set_autostart succeeds, so a
  // failure leaves the switch where it was and explains why in a message box.
  bool on = app.start_with_windows_on;
  if (!switch_("##start-with-windows", on).changed) return;
  if (auto changed = unattended::set_autostart(on))
    app.start_with_windows_on = on;
  else
    show_message_box(textfmt::format("Couldn't change the Windows start-up setting: {}", changed.error()));
}

// The error banner comes first in both states. With viewers, the ID card, guide, viewer list, AI
// card and last activity follow; without them, the server line, ID card and idle card. The chat is
// drawn after either when open.
void draw_home_tab(HostApp& app, const std::vector<ViewerView>& viewers) {
  const HostView& view = app.shown_view;
  if (view.last_error) draw_error_banner(app, *view.last_error);
  if (!viewers.empty()) {
    draw_id_card(app);
    if (view.guide) draw_guide_banner(app, *view.guide);
    draw_viewer_list(app, viewers);
    // Pointers into viewers, which outlives this call, so they stay valid while the AI card draws.
    std::vector<const ViewerView*> ai_viewers;
    for (const auto& viewer : viewers)
      if (viewer.ai) ai_viewers.push_back(&viewer);
    if (!ai_viewers.empty()) draw_ai_card(app, ai_viewers);
    if (view.last_activity) draw_last_activity(*view.last_activity);
  } else {
    draw_server_line(app);
    space(4.0f);
    draw_id_card(app);
    draw_idle_card(app);
  }
  if (app.chat_open) draw_chat_panel(app);
}

}  // namespace ui
