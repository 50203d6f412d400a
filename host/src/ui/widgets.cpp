/*
 * Builds the window's widgets on Dear ImGui's immediate-mode calls. Each widget returns a Response
 * saying what happened to its item this frame, and each pops the style it pushed before returning,
 * so later items are unaffected. Frame wraps whatever is drawn between its constructor and
 * destructor. It narrows the window's work area to the frame's inner width, then paints its fill
 * and border beneath the content once the content's size is known. badge builds on Frame with the
 * pill look.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <cfloat>

#include "imgui_internal.h"
#include "ui/theme.h"

namespace ui {
namespace {

// The toolkit's default animation time for the switch's knob.
constexpr float SWITCH_ANIMATION_SECS = 1.0f / 12.0f;

// ImGui takes begin and end pointers, so a string_view needs no terminating NUL.
const char* end_of(std::string_view text) { return text.data() + text.size(); }

ImVec2 text_size(ImFont* font, std::string_view text, float wrap = 0.0f) {
  ImFont* f = or_current(font);
  // A wrap width of 0 means no wrapping, so the size is of one unbroken run per line.
  return f->CalcTextSizeA(f->FontSize, FLT_MAX, wrap, text.data(), end_of(text));
}

void draw_centred(ImDrawList* list, ImFont* font, std::string_view text, ImVec2 centre, ImU32 colour) {
  ImFont* f = or_current(font);
  ImVec2 size = text_size(f, text);
  // Offsets by half the text's size, so 40 by 16 text centred at (100, 50) starts at (80, 42).
  list->AddText(f, f->FontSize, ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f), colour,
                text.data(), end_of(text));
}

// A little darker, for the hovered and pressed look of a coloured button.
ImU32 shade(ImU32 colour, float factor) {
  // Only the colour channels are scaled and alpha is kept; a factor of 0.94 turns a channel of 255
  // into about 240.
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x * factor, c.y * factor, c.z * factor, c.w));
}

ImVec2 button_size(std::string_view label, const ButtonLook& look) {
  ImVec2 padding = ImGui::GetStyle().FramePadding;
  ImVec2 text = text_size(look.font, label);
  // Each side is the text plus padding, but never below min_size: text 50 wide with padding 12
  // gives 74.
  return ImVec2(std::max(text.x + padding.x * 2.0f, look.min_size.x),
                std::max(text.y + padding.y * 2.0f, look.min_size.y));
}

// ImGui asks for a resize when the text outgrows the buffer. Resizing the string and handing back
// its data keeps the edited buffer the string's own storage.
int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

}  // namespace

Response label(std::string_view text, ImFont* font, ImU32 colour) {
  FontScope scope(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), end_of(text));
  ImGui::PopStyleColor();
  // Checked right after the text, so it refers to this label.
  return Response{.hovered = ImGui::IsItemHovered()};
}

Response wrapped_label(std::string_view text, ImFont* font, ImU32 colour, float reserve) {
  // The wrap position is in window coordinates.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // WorkRect is in screen coordinates, so subtracting the window's position and adding its scroll
  // turns it into the window-local x. Reserve keeps that many points free at the right.
  ImGui::PushTextWrapPos(window->WorkRect.Max.x - reserve - window->Pos.x + window->Scroll.x);
  Response response = label(text, font, colour);
  ImGui::PopTextWrapPos();
  return response;
}

void tooltip(std::string_view text) {
  // "%.*s" prints exactly text.size() characters, so a view without a NUL, or one holding a '%',
  // shows as it is.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

Response section_header(std::string_view text) { return label(text, fonts().small_strong, palette::MUTED); }

Response colored_label(std::string_view text, ImU32 colour) {
  return label(text, fonts().small_strong, colour);
}

Response switch_(const char* id, bool& on) {
  const ImVec2 size(44.0f, 26.0f);
  Response response;
  // A click flips the value and reports it as both clicked and changed.
  if (ImGui::InvisibleButton(id, size)) {
    on = !on;
    response.clicked = response.changed = true;
  }
  response.hovered = ImGui::IsItemHovered();
  // The knob's place, 0 (off) to 1 (on), moves towards the state over the animation time.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetItemID();
  const float target = on ? 1.0f : 0.0f;
  // Defaulting to the target means a switch seen for the first time starts settled, with no
  // animation. At 60 frames a second the step is 0.0167 / 0.0833 = 0.2, so the knob crosses in
  // five frames.
  float t = storage->GetFloat(key, target);
  const float step = ImGui::GetIO().DeltaTime / SWITCH_ANIMATION_SECS;
  t = t < target ? std::min(target, t + step) : std::max(target, t - step);
  storage->SetFloat(key, t);

  ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // A rounding of 13, half the height, gives a pill-shaped track.
  list->AddRectFilled(min, max, on ? rgb(37, 99, 235) : rgb(203, 210, 220), 13.0f);
  // The knob's centre runs from 13 to 31 points from the left edge (44 - 26 = 18 of travel), and
  // its radius of 10 sits inside the 13-point half height.
  const float x = min.x + 13.0f + t * (size.x - 26.0f);
  list->AddCircleFilled(ImVec2(x, (min.y + max.y) * 0.5f), 10.0f, palette::WHITE);
  return response;
}

Response toggle_button(std::string_view icon, std::string_view label_text, bool on, bool enabled) {
  // At least 1 wide, since InvisibleButton does not accept a zero size.
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 56.0f);
  // The label doubles as the button's ID.
  const std::string id(label_text);
  Response response;
  ImGui::BeginDisabled(!enabled);
  // Disabled, the button cannot be pressed; hover is still read with AllowWhenDisabled, and
  // clicked also requires enabled.
  const bool pressed = ImGui::InvisibleButton(id.c_str(), size);
  ImGui::EndDisabled();
  response.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  response.clicked = enabled && pressed;
  if (enabled && response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  ImU32 fill, border, text;
  // Three looks: on is accent-tinted, enabled off turns pale grey when hovered, and disabled is
  // greyed out.
  if (on) {
    fill = rgb(239, 244, 255), border = rgb(37, 99, 235), text = rgb(30, 58, 138);
  } else if (enabled) {
    fill = response.hovered ? rgb(248, 250, 252) : palette::WHITE, border = rgb(213, 219, 227),
    text = rgb(31, 41, 55);
  } else {
    fill = rgb(244, 246, 249), border = rgb(227, 232, 239), text = rgb(107, 114, 128);
  }
  ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->AddRectFilled(min, max, fill, 10.0f);
  list->AddRect(min, max, border, 10.0f, 0, 1.0f);
  const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  // The icon sits 9 points above the centre and the label 12 below it.
  draw_centred(list, fonts().symbol, icon, ImVec2(centre.x, centre.y - 9.0f), text);
  draw_centred(list, fonts().body, label_text, ImVec2(centre.x, centre.y + 12.0f), text);
  return response;
}

Response button(std::string_view label_text, const ButtonLook& look) {
  FontScope scope(look.font);
  // Counts the pushes so that PopStyleColor pops exactly as many as this look pushed.
  int colours = 0;
  auto push = [&colours](ImGuiCol index, ImU32 colour) {
    ImGui::PushStyleColor(index, colour);
    ++colours;
  };
  if (look.text) push(ImGuiCol_Text, *look.text);
  // Without a frame every button state is transparent. With a fill, hovering darkens it by 6% and
  // pressing by 12%. Otherwise the theme's button colours apply.
  if (!look.frame) {
    push(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    push(ImGuiCol_ButtonHovered, IM_COL32(0, 0, 0, 0));
    push(ImGuiCol_ButtonActive, IM_COL32(0, 0, 0, 0));
  } else if (look.fill) {
    push(ImGuiCol_Button, *look.fill);
    push(ImGuiCol_ButtonHovered, shade(*look.fill, 0.94f));
    push(ImGuiCol_ButtonActive, shade(*look.fill, 0.88f));
  }
  if (look.border) push(ImGuiCol_Border, *look.border);
  // Always pushed, so the single PopStyleVar below always matches.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, look.frame ? ImGui::GetStyle().FrameBorderSize : 0.0f);
  // Button needs a NUL-terminated label, which is also the item's ID.
  const std::string text(label_text);
  Response response;
  response.clicked = ImGui::Button(text.c_str(), button_size(label_text, look));
  response.hovered = ImGui::IsItemHovered();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(colours);
  return response;
}

float button_width(std::string_view label_text, const ButtonLook& look) {
  // Measures in the font the button is drawn with.
  FontScope scope(look.font);
  return button_size(label_text, look).x;
}

Response icon_button(std::string_view icon, std::string_view tip) {
  ButtonLook look;
  look.font = fonts().icon;
  look.min_size = ImVec2(40.0f, 40.0f);
  Response response = button(icon, look);
  tooltip(tip);
  return response;
}

Response copy_button(std::string_view tip) {
  // The label is empty, so the tip gives the ID; two copy buttons with the same tip in one window
  // would share it.
  ImGui::PushID(tip.data(), end_of(tip));
  Response response;
  response.clicked = ImGui::Button("", ImVec2(40.0f, 40.0f));
  response.hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  tooltip(tip);
  ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  const ImU32 outline = rgb(55, 65, 81);
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Two 10-by-10 rounded squares offset by 4 points. The back one is only outlined, and the front
  // one is filled before it is outlined, so it covers the back one's overlap.
  list->AddRect(ImVec2(c.x - 7.0f, c.y - 7.0f), ImVec2(c.x + 3.0f, c.y + 3.0f), outline, 2.0f, 0, 1.6f);
  list->AddRectFilled(ImVec2(c.x - 3.0f, c.y - 3.0f), ImVec2(c.x + 7.0f, c.y + 7.0f), rgb(233, 236, 241),
                      2.0f);
  list->AddRect(ImVec2(c.x - 3.0f, c.y - 3.0f), ImVec2(c.x + 7.0f, c.y + 7.0f), outline, 2.0f, 0, 1.6f);
  return response;
}

ImVec2 padding_for_height(float height) {
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  // Vertical padding centres one line of the current font in the height: a height of 40 with a
  // 16-point font gives 12, and it never drops below the style's own padding.
  return ImVec2(padding.x, std::max(padding.y, (height - ImGui::GetFontSize()) * 0.5f));
}

Response input_text(const char* id, std::string& text, const InputLook& look) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding_for_height(look.min_height));
  ImGui::SetNextItemWidth(look.width > 0.0f ? look.width : ImGui::GetContentRegionAvail().x);
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue;
  if (look.password) flags |= ImGuiInputTextFlags_Password;
  // A copy from before the edit; comparing against it catches every edit, including one that Enter
  // submits.
  const std::string before = text;
  Response response;
  // The callback keeps the string's size in step with the toolkit's edits; capacity + 1 holds its NUL.
  response.submitted =
      ImGui::InputTextWithHint(id, look.hint, text.data(), text.capacity() + 1, flags, resize_string, &text);
  ImGui::PopStyleVar();
  response.hovered = ImGui::IsItemHovered();
  // Compares whole strings, so typing and then deleting the same character in one frame counts as
  // no change.
  response.changed = text != before;
  return response;
}

void divider() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // Draws a one-pixel line across the row; Dummy reserves its height in the layout.
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + 1.0f), palette::DIVIDER);
  ImGui::Dummy(ImVec2(width, 1.0f));
}

// A negative amount moves the cursor up.
void space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

float place_right(float width) {
  ImGui::SameLine();
  // Right-aligns the width against the content edge, but never left of where SameLine put the
  // cursor. With the edge at 500 and a width of 80 it places at 420, unless the cursor is already
  // past that.
  const float x = std::max(ImGui::GetContentRegionMaxAbs().x - width, ImGui::GetCursorScreenPos().x);
  ImGui::SetCursorScreenPos(ImVec2(x, ImGui::GetCursorScreenPos().y));
  return x;
}

void dot(ImU32 colour, float line_height) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Centres the 10-point dot in the line: a line of 24 gives a top of 7 and a centre 12 down.
  const float top = std::max(0.0f, (line_height - 10.0f) * 0.5f);
  ImGui::Dummy(ImVec2(10.0f, std::max(10.0f, line_height)));
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5.0f, at.y + top + 5.0f), 4.5f, colour);
}

FrameLook card_look() { return card_look(palette::WHITE, palette::BORDER); }

FrameLook card_look(ImU32 fill, ImU32 border) {
  FrameLook look;
  look.fill = fill;
  look.border = border;
  look.rounding = 12.0f;
  look.margin = ImVec4(14.0f, 14.0f, 14.0f, 14.0f);
  look.full_width = true;
  return look;
}

FrameLook pill_look(ImU32 fill, float margin_x, float margin_y) {
  FrameLook look;
  look.fill = fill;
  // ImGui limits rounding to half the shorter side, so 255 gives fully round ends at any height.
  look.rounding = 255.0f;
  // Frame reads the margin as x left, y right, z top and w bottom.
  look.margin = ImVec4(margin_x, margin_x, margin_y, margin_y);
  return look;
}

Frame::Frame(const FrameLook& look) : look_(look) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Content goes on the upper channel; the frame's fill is drawn below it once its size is known.
  splitter_.Split(window->DrawList, 2);
  splitter_.SetCurrentChannel(window->DrawList, 1);
  start_ = ImGui::GetCursorScreenPos();
  const float available = ImGui::GetContentRegionAvail().x;
  outer_width_ = available;
  float inner = available - look.margin.x - look.margin.y;
  // A maximum width applies only to frames that are not full width: 300 available with margins of
  // 14 and a maximum of 200 gives an inner width of 200.
  if (!look.full_width && look.max_width > 0.0f) inner = std::min(inner, look.max_width);
  inner = std::max(inner, 1.0f);
  // The outer group keeps the row's height for whatever follows on the same line.
  ImGui::BeginGroup();
  saved_work_max_ = window->WorkRect.Max.x;
  saved_content_max_ = window->ContentRegionRect.Max.x;
  // Narrowing both the work area and the content region makes wrapping and available width inside
  // the frame stop at its inner edge; the destructor restores both.
  window->WorkRect.Max.x = window->ContentRegionRect.Max.x = start_.x + look.margin.x + inner;
  ImGui::SetCursorScreenPos(ImVec2(start_.x + look.margin.x, start_.y + look.margin.z));
  ImGui::BeginGroup();
}

Frame::~Frame() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Closing the inner group makes it the last item, so its rectangle's corner is the content's
  // bottom right.
  ImGui::EndGroup();
  const ImVec2 content_max = ImGui::GetItemRectMax();
  window->WorkRect.Max.x = saved_work_max_;
  window->ContentRegionRect.Max.x = saved_content_max_;
  // A full-width frame takes the whole row. Otherwise it spans the content plus the right margin:
  // starting at 100, with content ending at 160 and a margin of 9, it is 69 wide.
  const float width = look_.full_width ? outer_width_ : content_max.x - start_.x + look_.margin.y;
  const ImVec2 end(start_.x + width, content_max.y + look_.margin.w);
  splitter_.SetCurrentChannel(window->DrawList, 0);
  // Drawn on channel 0, so the fill and border lie beneath the content already drawn on channel 1
  // once the channels merge.
  window->DrawList->AddRectFilled(start_, end, look_.fill, look_.rounding);
  if (look_.border) window->DrawList->AddRect(start_, end, *look_.border, look_.rounding, 0, 1.0f);
  splitter_.Merge(window->DrawList);
  ImGui::SetCursorScreenPos(start_);
  // Reserves the whole frame, margins included, from its start, so the outer group and the next
  // item's place cover it.
  ImGui::Dummy(ImVec2(end.x - start_.x, end.y - start_.y));
  ImGui::EndGroup();
}

Response badge(std::string_view text, ImU32 text_colour, ImU32 fill) {
  Response response;
  {
    // The frame is scoped so its destructor closes it before the hover check, which then refers to
    // the whole pill rather than the text.
    Frame frame(pill_look(fill, 9.0f, 3.0f));
    response = colored_label(text, text_colour);
  }
  response.hovered = ImGui::IsItemHovered();
  return response;
}

// The 18 is the pill's 9-point margins on the left and right.
float badge_width(std::string_view text) { return text_size(fonts().small_strong, text).x + 18.0f; }

}  // namespace ui
