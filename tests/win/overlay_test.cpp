#include <windows.h>

#include "overlay/overlay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "text/textfmt.h"

using namespace std::chrono_literals;

namespace {

constexpr COLORREF AMBER = RGB(245, 158, 11);
constexpr COLORREF WHITE = RGB(255, 255, 255);
constexpr COLORREF DARK_SLATE = RGB(17, 24, 39);

// The whole screen as the system draws it, layered windows included.
class Screenshot {
 public:
  Screenshot() {
    width_ = GetSystemMetrics(SM_CXSCREEN);
    height_ = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width_, height_, screen, 0, 0, SRCCOPY | CAPTUREBLT);
    GdiFlush();
    auto* pixels = static_cast<const std::uint32_t*>(bits);
    pixels_.assign(pixels, pixels + static_cast<std::size_t>(width_) * height_);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }

  COLORREF at(int x, int y) const {
    std::uint32_t bgrx = pixels_.at(static_cast<std::size_t>(y) * width_ + x);
    return RGB((bgrx >> 16) & 0xFF, (bgrx >> 8) & 0xFF, bgrx & 0xFF);
  }
  // An edge drawn with a pen a few pixels wide: some pixel within two of (x, y) along the axis.
  bool edge_has(COLORREF colour, int x, int y, bool along_x) const {
    for (int d = -2; d <= 2; ++d) {
      if (at(along_x ? x + d : x, along_x ? y : y + d) == colour) return true;
    }
    return false;
  }

 private:
  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
};

// The overlay thread draws on its own time: looks until the screen shows it.
bool screen_shows(const std::function<bool(const Screenshot&)>& check) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check(Screenshot())) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string describe(COLORREF colour) {
  return textfmt::format("({}, {}, {})", GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

// Checks a card whose top-left corner is at (left, top) on the screen: amber outline, white inside
// beside the disc, dark slate in the disc left of the number.
void expect_card(const Screenshot& shot, int left, int top, int padding, int disc) {
  int disc_middle_y = top + padding + disc / 2;
  EXPECT_TRUE(shot.edge_has(AMBER, left, disc_middle_y, true)) << "card's left edge at x " << left;
  EXPECT_TRUE(shot.edge_has(AMBER, left + 100, top, false)) << "card's top edge at y " << top;
  EXPECT_EQ(describe(shot.at(left + padding / 2, disc_middle_y)), describe(WHITE)) << "inside the card";
  EXPECT_EQ(describe(shot.at(left + padding + disc / 5, disc_middle_y)), describe(DARK_SLATE))
      << "inside the disc";
}

TEST(OverlayWin, DrawsTheFrameAndTheCardAndHidesThem) {
  // No rectangle stored yet: the whole primary screen (1920 x 1080 on the test display), scale 1.
  ASSERT_EQ(overlay::target_rect(),
            (overlay::TargetRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
  ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080) << "the card's places below are worked out for 1080 rows";
  overlay::set(GuideStep{1, 3, "Open the Start menu", "", std::nullopt}, std::nullopt);
  // Without an area the card hangs at (W / 2 - 180, H / 3 + 12).
  int left = GetSystemMetrics(SM_CXSCREEN) / 2 - 180;
  EXPECT_TRUE(screen_shows([&](const Screenshot& shot) {
    return shot.edge_has(AMBER, left, 372 + 29, true);
  })) << "no card appeared";
  expect_card(Screenshot(), left, 372, 14, 30);

  // A 1280 x 720 monitor at (100, 50): scale 0.75. The area (250, 250)-(500, 500) in thousandths
  // gets a frame 4 pixels outside it: (316, 176)-(644, 364) in the overlay; the card hangs from the
  // frame's bottom-left corner, 9 pixels lower.
  overlay::set(
      GuideStep{2, 3, "Click Settings", "ms-settings:", std::array<std::uint16_t, 4>{250, 250, 500, 500}},
      overlay::TargetRect{100, 50, 1280, 720});
  int frame_left = 100 + 316, frame_top = 50 + 176, frame_right = 100 + 644, frame_bottom = 50 + 364;
  EXPECT_TRUE(screen_shows([&](const Screenshot& shot) {
    return shot.edge_has(AMBER, frame_left, (frame_top + frame_bottom) / 2, true);
  })) << "no frame appeared";
  Screenshot shot;
  EXPECT_TRUE(shot.edge_has(AMBER, (frame_left + frame_right) / 2, frame_top, false)) << "frame's top edge";
  EXPECT_TRUE(shot.edge_has(AMBER, frame_right, (frame_top + frame_bottom) / 2, true))
      << "frame's right edge";
  EXPECT_NE(describe(shot.at(frame_left + 20, (frame_top + frame_bottom) / 2)), describe(AMBER))
      << "the frame is not filled";
  expect_card(shot, frame_left, frame_bottom + 9, 10, 22);

  overlay::set(std::nullopt, std::nullopt);
  EXPECT_TRUE(screen_shows([&](const Screenshot& shot) {
    return !shot.edge_has(AMBER, frame_left, (frame_top + frame_bottom) / 2, true) &&
           !shot.edge_has(AMBER, frame_left + 100, frame_bottom + 9, false);
  })) << "the hidden guide stayed on the screen";
}

}  // namespace
