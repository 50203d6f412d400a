/*
 * Sets the window's light theme on an ImGui style. It starts from the toolkit's light colours, so
 * any colour not set here keeps that value, then replaces text, frame, button and selection
 * colours with greys and the accent blue, and sets borders, rounding and spacing.
 */
#include "ui/theme.h"

namespace ui {
namespace {

// Takes 0 to 255 channels, as the palette's IM_COL32 values do, and scales each to the 0 to 1
// floats that ImVec4 colours use; alpha defaults to opaque, and colour(0, 0, 0, 0) is fully
// transparent.
ImVec4 colour(int r, int g, int b, int a = 255) {
  return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                static_cast<float>(b) / 255.0f, static_cast<float>(a) / 255.0f);
}

}  // namespace

void apply_theme(ImGuiStyle& style) {
  // This must run first: it rewrites every colour, so calling it later would undo the overrides
  // below.
  ImGui::StyleColorsLight(&style);
  auto* c = style.Colors;
  c[ImGuiCol_Text] = colour(17, 24, 39);
  c[ImGuiCol_TextDisabled] = colour(107, 114, 128);
  c[ImGuiCol_FrameBg] = colour(248, 250, 252);
  c[ImGuiCol_FrameBgHovered] = colour(241, 243, 246);
  c[ImGuiCol_FrameBgActive] = colour(248, 250, 252);
  c[ImGuiCol_WindowBg] = colour(255, 255, 255);
  c[ImGuiCol_PopupBg] = colour(255, 255, 255);
  // Transparent, so child regions show the window's white behind them.
  c[ImGuiCol_ChildBg] = colour(0, 0, 0, 0);
  c[ImGuiCol_Border] = colour(213, 219, 227);
  c[ImGuiCol_BorderShadow] = colour(0, 0, 0, 0);
  c[ImGuiCol_Button] = colour(255, 255, 255);
  c[ImGuiCol_ButtonHovered] = colour(241, 243, 246);
  c[ImGuiCol_ButtonActive] = colour(227, 232, 239);
  // The selection is solid accent, like every colour of the window; a hovered entry is pale blue.
  c[ImGuiCol_Header] = colour(37, 99, 235);
  c[ImGuiCol_HeaderHovered] = colour(219, 234, 254);
  c[ImGuiCol_HeaderActive] = colour(37, 99, 235);
  c[ImGuiCol_TextSelectedBg] = colour(37, 99, 235);
  c[ImGuiCol_CheckMark] = colour(37, 99, 235);
  c[ImGuiCol_NavHighlight] = colour(37, 99, 235);
  // A one-pixel frame border draws the Border colour around inputs and buttons.
  style.FrameBorderSize = 1.0f;
  style.FrameRounding = 8.0f;
  style.GrabRounding = 8.0f;
  style.PopupRounding = 8.0f;
  style.ItemSpacing = ImVec2(8.0f, 8.0f);
  style.FramePadding = ImVec2(12.0f, 6.0f);
  // Top-level windows get no border and square corners.
  style.WindowBorderSize = 0.0f;
  style.ChildBorderSize = 0.0f;
  style.WindowRounding = 0.0f;
}

}  // namespace ui
