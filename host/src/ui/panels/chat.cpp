// The chat card at the end of the Home tab: the lines as bubbles and the input row.
#include <algorithm>

#include "imgui_internal.h"
#include "text/textfmt.h"
#include "text/textutil.h"
#include "ui/panels/panels.h"
#include "ui/widgets.h"

namespace ui {
namespace {

// The chat area grows with its lines up to this height and scrolls beyond it.
constexpr float MAX_HEIGHT = 260.0f;
// A bubble's text wraps at this width, or earlier when the window is narrower.
constexpr float MAX_TEXT_WIDTH = 280.0f;
// The bubble's inner margins.
constexpr float PAD_LEFT = 12.0f, PAD_RIGHT = 12.0f, PAD_TOP = 8.0f, PAD_BOTTOM = 8.0f;
constexpr float HEADER_GAP = 2.0f;
// Space under each block, counted into the area's height and drawn after the block.
constexpr float LINE_GAP = 4.0f;
constexpr const char* EMPTY_TEXT = "Messages you and the viewers write appear here.";

// One line's block: the header above its bubble, laid out before drawing so the area's height is known.
struct Block {
  // Points into the vector draw_lines walks, so a block lives no longer than that call.
  const ChatLine* line;
  std::string header;
  ImVec2 header_size, text_size;
  float wrap;
  float height() const { return header_size.y + HEADER_GAP + text_size.y + PAD_TOP + PAD_BOTTOM; }
};

// The header is measured unwrapped. The text wraps at the smaller of MAX_TEXT_WIDTH and the width
// less both side pads, and at least 1: width 400 gives min(280, 376) = 280, and width 20 gives
// max(1, -4) = 1.
Block measure(const ChatLine& line, float width) {
  ImFont* tiny = or_current(fonts().tiny);
  ImFont* note = or_current(fonts().note);
  Block block{&line, textfmt::format("{} \u00B7 {}", line.from, line.time), {}, {}, 0.0f};
  block.header_size = tiny->CalcTextSizeA(tiny->FontSize, FLT_MAX, 0.0f, block.header.c_str());
  block.wrap = std::max(1.0f, std::min(MAX_TEXT_WIDTH, width - PAD_LEFT - PAD_RIGHT));
  const char* text = line.text.c_str();
  block.text_size = note->CalcTextSizeA(note->FontSize, FLT_MAX, block.wrap, text, text + line.text.size());
  return block;
}

// Draws through the draw list at absolute positions, so the two dummies at the end must reserve
// the block's height and gap for the cursor and the scroll range to follow.
void draw_block(const Block& block, float left, float right) {
  const ChatLine& line = *block.line;
  ImFont* tiny = or_current(fonts().tiny);
  ImFont* note = or_current(fonts().note);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // As wide as the wrapped text plus its pads, so a short line gets a narrow bubble.
  const float bubble_width = block.text_size.x + PAD_LEFT + PAD_RIGHT;
  // The host user's own lines lean right, everybody else's left.
  const float header_x = line.mine ? right - block.header_size.x : left;
  const float bubble_x = line.mine ? right - bubble_width : left;
  list->AddText(tiny, tiny->FontSize, ImVec2(header_x, top.y), palette::MUTED, block.header.c_str());
  const ImVec2 bubble(bubble_x, top.y + block.header_size.y + HEADER_GAP);
  const ImVec2 bubble_end(bubble.x + bubble_width, bubble.y + block.text_size.y + PAD_TOP + PAD_BOTTOM);
  list->AddRectFilled(bubble, bubble_end, line.mine ? palette::ACCENT : rgb(241, 243, 246), 12.0f);
  list->AddText(note, note->FontSize, ImVec2(bubble.x + PAD_LEFT, bubble.y + PAD_TOP),
                line.mine ? palette::WHITE : rgb(17, 24, 39), line.text.c_str(),
                line.text.c_str() + line.text.size(), block.wrap);
  // The full width, so the next block starts on its own row whichever side this one leans to.
  ImGui::Dummy(ImVec2(right - left, block.height()));
  ImGui::Dummy(ImVec2(0.0f, LINE_GAP));
}

void draw_lines(const std::vector<ChatLine>& lines) {
  const float width = ImGui::GetContentRegionAvail().x;
  std::vector<Block> blocks;
  float height = 0.0f;
  for (const auto& line : lines) {
    blocks.push_back(measure(line, width));
    height += blocks.back().height() + LINE_GAP;
  }
  // With no lines the area is one note line high, enough for the empty hint.
  if (lines.empty()) height = or_current(fonts().note)->FontSize;
  // Kept at least 1, since a zero height would make the toolkit stretch the child to the rest of
  // the window.
  ImGui::BeginChild("chat", ImVec2(width, std::max(1.0f, std::min(MAX_HEIGHT, height))));
  // No item spacing, so the space the dummies take equals the heights summed above.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  if (lines.empty()) label(EMPTY_TEXT, fonts().note, palette::MUTED);
  const float left = ImGui::GetCursorScreenPos().x;
  // The right edge of the content region, so the host user's bubbles end flush against it.
  const float right = ImGui::GetContentRegionMaxAbs().x;
  for (const auto& block : blocks) draw_block(block, left, right);
  // While the end is in view, a new line keeps it there.
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
  ImGui::PopStyleVar();
  ImGui::EndChild();
}

void draw_header(HostApp& app) {
  label("\U0001F4AC Chat", fonts().strong, palette::TEXT);
  ImGui::SameLine();
  label("everyone in this session", fonts().small, palette::MUTED);
  // Reserves exactly the close button's width: its glyph plus the frame padding on both sides.
  place_right(ImGui::CalcTextSize("\u2716").x + ImGui::GetStyle().FramePadding.x * 2.0f);
  if (ImGui::SmallButton("\u2716")) app.chat_open = false;
  tooltip("Close chat");
}

}  // namespace

void draw_chat_input(HostApp& app, bool anyone_connected) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID refocus = ImGui::GetID("chat.refocus");
  // Set after a send. Focus is requested before the field is drawn because the request applies to
  // the next item, and it comes back in the frame after sending.
  if (storage->GetBool(refocus)) {
    ImGui::SetKeyboardFocusHere();
    storage->SetBool(refocus, false);
  }
  InputLook look;
  look.hint = anyone_connected ? "Type a message\u2026" : "Nobody is connected";
  // Leaves room for the Send button, whose minimum width is 70, plus the spacing.
  look.width = ImGui::GetContentRegionAvail().x - 80.0f;
  const Response field = input_text("##chat-draft", app.chat_draft, look);
  ImGui::SameLine();
  ButtonLook send;
  send.font = fonts().strong;
  send.text = palette::WHITE;
  send.fill = palette::ACCENT;
  send.min_size = ImVec2(70.0f, 36.0f);
  ImGui::BeginDisabled(!anyone_connected);
  const bool clicked = button("Send", send).clicked;
  ImGui::EndDisabled();
  // The button is disabled without viewers, but Enter in the field still submits, so the check is
  // repeated.
  if (!anyone_connected || !(clicked || field.submitted)) return;
  // A draft of white space only is neither sent nor cleared.
  if (textutil::trim(app.chat_draft).empty()) return;
  // The draft goes as typed, not trimmed.
  backend::send(app.backend, {UiCommand::Chat{app.chat_draft}});
  app.chat_draft.clear();
  storage->SetBool(refocus, true);
}

void draw_chat_panel(HostApp& app) {
  // A copy of the lines; the measured blocks point into it while they are drawn.
  const std::vector<ChatLine> lines = app.shown_view.chat;
  Frame card(card_look());
  draw_header(app);
  divider();
  draw_lines(lines);
  divider();
  // Sending is allowed only while at least one viewer is connected.
  draw_chat_input(app, !app.shown_view.viewers.empty());
}

}  // namespace ui
