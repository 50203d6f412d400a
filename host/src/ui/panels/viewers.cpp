// The red sharing banner at the top and the card of connected viewers in the Home tab.
#include <algorithm>

#include "imgui_internal.h"
#include "platform/textcase.h"
#include "text/textfmt.h"
#include "text/textutil.h"
#include "ui/panels/panels.h"
#include "ui/widgets.h"

namespace ui {
namespace {

using namespace palette;

// Height of every viewer row. The avatar occupies a square of this size, and the caption, the
// badges and the disconnect button are each centred vertically within it.
constexpr float ROW_HEIGHT = 40.0f;

// Moves the toolkit's cursor to an absolute screen position, so the next widget is placed there
// instead of after the previous one.
void at(float x, float y) { ImGui::SetCursorScreenPos(ImVec2(x, y)); }

// The font that fonts().small_strong resolves to through or_current, plus 6 pixels of padding.
// Used only to centre badges in the row.
float badge_height() { return or_current(fonts().small_strong)->FontSize + 6.0f; }

// The title becomes the recording notice if any viewer records. The subline shows the viewer
// count, with the plural only when it isn't 1, and the longest connection time. Example: viewers
// at 30 and 125 seconds give "2 viewers · 02:05 · end-to-end encrypted". An empty list leaves
// longest at 0 and reads "0 viewers · 00:00".
void draw_sharing_text(const std::vector<ViewerView>& viewers) {
  const bool recording = std::ranges::any_of(viewers, [](const ViewerView& v) { return v.recording; });
  std::uint64_t longest = 0;
  for (const auto& viewer : viewers) longest = std::max(longest, viewer.since_secs);
  label(recording ? "\u25CF Your screen is being shared and recorded" : "Your screen is being shared",
        fonts().title, palette::WHITE);
  label(textfmt::format("{} viewer{} \u00B7 {} \u00B7 end-to-end encrypted", viewers.size(),
                        viewers.size() == 1 ? "" : "s", duration_text(longest)),
        fonts().small, PALE_RED);
}

void draw_viewer_caption(const ViewerView& viewer) {
  label(viewer.name, fonts().strong, palette::TEXT);
  label(textfmt::format("{} \u00B7 {}", viewer.addr, duration_text(viewer.since_secs)), fonts().small,
        palette::MUTED);
}

// A badge's label, text colour and fill colour, with an optional hover tooltip where nullptr means
// none.
struct Badge {
  const char* text;
  ImU32 colour, fill;
  const char* tip;
};

// From the row's right end leftwards: the disconnect button, then the badges; drawn left to right.
void draw_viewer_badges(HostApp& app, const ViewerView& viewer, float top) {
  // Either "In control" or "Watching" always comes first, and REC and AI are appended only when
  // set. A row therefore carries one to three badges.
  std::vector<Badge> badges;
  if (viewer.controlling)
    badges.push_back({"In control", NAVY, PALE_BLUE, nullptr});
  else
    badges.push_back({"Watching", rgb(55, 65, 81), rgb(241, 243, 246), nullptr});
  if (viewer.recording)
    badges.push_back({"\u25CF REC", DARK_RED, PALE_RED, "This person is recording the session"});
  if (viewer.ai) badges.push_back({"AI", rgb(88, 28, 135), rgb(243, 232, 255), nullptr});

  ButtonLook kick;
  kick.text = palette::DANGER;
  kick.min_size = ImVec2(36.0f, 36.0f);
  // The total width is the button plus each badge and one spacing after it. Starting x that far
  // left of the content region's right edge makes the badges run left to right and the button end
  // flush at that edge.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  float width = button_width("\u2716", kick);
  for (const auto& each : badges) width += badge_width(each.text) + spacing;
  float x = ImGui::GetContentRegionMaxAbs().x - width;
  for (const auto& each : badges) {
    // Centres the badge in the row. Example: a badge 20 pixels high sits (40 - 20) / 2 = 10 pixels
    // below the row's top.
    at(x, top + (ROW_HEIGHT - badge_height()) * 0.5f);
    Response shown = badge(each.text, each.colour, each.fill);
    if (each.tip != nullptr && shown.hovered) ImGui::SetTooltip("%s", each.tip);
    x += badge_width(each.text) + spacing;
  }
  at(x, top + (ROW_HEIGHT - kick.min_size.y) * 0.5f);
  // The kick command carries this viewer's id, and the tooltip that follows attaches to this
  // button.
  if (button("\u2716", kick).clicked) backend::send(app.backend, {UiCommand::Kick{viewer.id}});
  tooltip(textfmt::format("Disconnect {}", viewer.name));
}

void draw_viewer_card(HostApp& app, const ViewerView& viewer) {
  // Every row repeats the same "✖" button label. The viewer's id keeps the widget IDs distinct
  // between rows.
  ImGui::PushID(static_cast<int>(viewer.id));
  ImGui::BeginGroup();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Reserves the avatar square in the layout. The circle and initial are drawn straight onto the
  // draw list and take no layout space of their own.
  ImGui::Dummy(ImVec2(ROW_HEIGHT, ROW_HEIGHT));
  const ImVec2 centre(start.x + ROW_HEIGHT * 0.5f, start.y + ROW_HEIGHT * 0.5f);
  ImGui::GetWindowDrawList()->AddCircleFilled(centre, 18.0f, viewer.controlling ? PALE_BLUE : PALE_ORANGE);
  const std::string initial = viewer_initial(viewer.name);
  ImFont* font = or_current(fonts().large);
  // The initial's measured size centres it on the circle at both its width and its height.
  const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, initial.c_str());
  ImGui::GetWindowDrawList()->AddText(font, font->FontSize,
                                      ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f),
                                      viewer.controlling ? NAVY : BROWN, initial.c_str());
  // The caption's two lines sit in the middle of the row.
  ImFont* name = or_current(fonts().strong);
  ImFont* second = or_current(fonts().small);
  // Item spacing is set to zero below, so the two lines are exactly the sum of the font sizes.
  // Example: 16 + 13 = 29 gives an offset of (40 - 29) / 2 = 5.5 from the row's top.
  const float caption = name->FontSize + second->FontSize;
  at(start.x + ROW_HEIGHT + ImGui::GetStyle().ItemSpacing.x, start.y + (ROW_HEIGHT - caption) * 0.5f);
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  draw_viewer_caption(viewer);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  // Badges are placed from the row's own top, start.y, so they line up with the avatar and not
  // with the caption's shifted cursor.
  draw_viewer_badges(app, viewer, start.y);
  ImGui::EndGroup();
  ImGui::PopID();
}

}  // namespace

// Formats as mm:ss with both parts zero-padded below 10. Minutes are not wrapped into hours: 3725
// seconds gives "62:05" and 9 seconds gives "00:09".
std::string duration_text(std::uint64_t seconds) {
  const std::uint64_t minutes = seconds / 60, rest = seconds % 60;
  return textfmt::format("{}{}:{}{}", minutes < 10 ? "0" : "", minutes, rest < 10 ? "0" : "", rest);
}

// Takes the whole first UTF-8 sequence, using the length decode_utf8 reports, so a multi-byte
// letter is never split before upper-casing. An empty name or an invalid first sequence gives "?".
std::string viewer_initial(std::string_view name) {
  if (name.empty()) return "?";
  const auto first = textutil::decode_utf8(name, 0);
  if (first.code == textutil::INVALID_CHAR) return "?";
  return textcase::upper(name.substr(0, first.length));
}

// The row is as tall as the taller of the two-line text and the 40-pixel button. The 10-pixel dot,
// the text and the button are each centred in it.
void draw_sharing_banner(HostApp& app, const std::vector<ViewerView>& viewers) {
  ButtonLook stop;
  stop.font = fonts().strong;
  stop.text = DARK_RED;
  stop.fill = palette::WHITE;
  stop.min_size = ImVec2(110.0f, 40.0f);
  ImGui::BeginGroup();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImFont* title = or_current(fonts().title);
  ImFont* small = or_current(fonts().small);
  const float text_height = title->FontSize + small->FontSize;
  // Example: fonts of 24 and 13 give text 37 pixels high, so the row is 40 and the text starts (40
  // - 37) / 2 = 1.5 below the top.
  const float row = std::max(text_height, stop.min_size.y);
  at(start.x, start.y + (row - 10.0f) * 0.5f);
  dot(palette::WHITE);
  at(start.x + 10.0f + ImGui::GetStyle().ItemSpacing.x, start.y + (row - text_height) * 0.5f);
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  draw_sharing_text(viewers);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  at(ImGui::GetContentRegionMaxAbs().x - button_width("Stop sharing", stop),
     start.y + (row - stop.min_size.y) * 0.5f);
  // One command disconnects every viewer at once.
  if (button("Stop sharing", stop).clicked) backend::send(app.backend, {UiCommand::KickAll{}});
  ImGui::EndGroup();
}

// Draws a divider only between rows, never before the first or after the last.
void draw_viewer_list(HostApp& app, const std::vector<ViewerView>& viewers) {
  Frame card(card_look());
  bool first = true;
  for (const auto& viewer : viewers) {
    if (!first) divider();
    first = false;
    draw_viewer_card(app, viewer);
  }
}

}  // namespace ui
