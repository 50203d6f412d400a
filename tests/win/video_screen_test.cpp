/*
 * Tests screen capture and the video path on a real display. A topmost window painted with solid
 * colour bars is put on screen and captured until its pixels appear, and the captured RGBA buffer
 * is then checked at points inside each bar. Later tests push the same capture through frame
 * publishing, RGBA-to-I420 conversion, H.264 encoding and a decoder: first by direct calls, then
 * through the encoder thread that encode_loop runs. Decoded colours must match within 12 per
 * channel. Every wait is bounded by a deadline and pumps the window's messages, so painting goes
 * on while the test polls.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "conn/conn.h"
#include "h264_decode.h"
#include "video/capture.h"
#include "video/convert.h"
#include "video/encode.h"
#include "video/encoder_thread.h"
#include "video/frames.h"
#include "video/screen.h"

namespace {

using Colour = std::array<int, 3>;

// A borderless topmost window painted with vertical bars of equal width, drawn on the X display.
class BarsWindow {
 public:
  // `this` is passed as the creation parameter so that procedure can store it before the first
  // WM_PAINT arrives; made() reports whether CreateWindowExW returned a window.
  BarsWindow(RECT area, std::vector<Colour> bars) : area_(area), bars_(std::move(bars)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &BarsWindow::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = CLASS_NAME;
    RegisterClassW(&wc);
    window_ =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, CLASS_NAME, L"bars", WS_POPUP, area.left, area.top,
                        area.right - area.left, area.bottom - area.top, nullptr, nullptr, wc.hInstance, this);
    // SW_SHOWNOACTIVATE shows the window without taking focus, and UpdateWindow sends the first
    // WM_PAINT at once instead of leaving it in the queue.
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    UpdateWindow(window_);
  }
  // The window is destroyed before its class is unregistered, because a class cannot be
  // unregistered while a window of it still exists; the next test can then register the same class
  // name again.
  ~BarsWindow() {
    if (window_) DestroyWindow(window_);
    UnregisterClassW(CLASS_NAME, GetModuleHandleW(nullptr));
  }
  BarsWindow(const BarsWindow&) = delete;
  BarsWindow& operator=(const BarsWindow&) = delete;

  bool made() const { return window_ != nullptr; }
  // Dispatches every queued message without blocking, so paint requests are handled while a caller
  // is polling the capture.
  void pump() const {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The middle of bar i, and points just inside its left and right edges, in screen coordinates.
  POINT middle(std::size_t i) const { return {left_of(i) + bar_width() / 2, (area_.top + area_.bottom) / 2}; }
  // The 3 and 4 pixel insets keep these points off the bar boundaries; with 120-wide bars starting
  // at x = 96, bar 1 gives inside_left x = 219, middle x = 276 and inside_right x = 332, all at y
  // = 560.
  POINT inside_left(std::size_t i) const { return {left_of(i) + 3, (area_.top + area_.bottom) / 2}; }
  POINT inside_right(std::size_t i) const {
    return {left_of(i) + bar_width() - 4, (area_.top + area_.bottom) / 2};
  }
  const std::vector<Colour>& bars() const { return bars_; }

 private:
  static constexpr const wchar_t* CLASS_NAME = L"QuorvaneTestBars";
  // Uses integer division: six bars over 720 pixels are 120 wide each, and any remainder at the
  // right edge is not covered by the paint loop.
  LONG bar_width() const { return (area_.right - area_.left) / static_cast<LONG>(bars_.size()); }
  LONG left_of(std::size_t i) const { return area_.left + static_cast<LONG>(i) * bar_width(); }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // WM_NCCREATE carries the CREATESTRUCTW, so the object pointer is stored there; messages that
    // arrive before it see a null self and fall through to DefWindowProcW.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<BarsWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_PAINT && self) {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      for (std::size_t i = 0; i < self->bars_.size(); ++i) {
        const Colour& c = self->bars_[i];
        HBRUSH brush = CreateSolidBrush(RGB(c[0], c[1], c[2]));
        // Painting uses client coordinates, so bars start at 0 rather than at area_.left, whereas
        // middle and the inside points add area_.left to give screen coordinates.
        LONG left = static_cast<LONG>(i) * self->bar_width();
        RECT bar{left, 0, left + self->bar_width(), self->area_.bottom - self->area_.top};
        FillRect(dc, &bar, brush);
        // Each brush is deleted after its fill so that repeated paints do not accumulate GDI
        // objects.
        DeleteObject(brush);
      }
      EndPaint(window, &paint);
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  RECT area_;
  std::vector<Colour> bars_;
  HWND window_ = nullptr;
};

// Reads one pixel from a packed, row-major buffer of four bytes per pixel, ignoring the fourth
// byte. The point must lie inside the buffer. The index is computed in size_t; for example, (300,
// 200) on a 1920-wide screen is byte (200*1920+300)*4.
Colour pixel(const std::vector<std::uint8_t>& rgba, std::uint32_t width, POINT at) {
  const std::uint8_t* p = rgba.data() + (std::size_t{static_cast<std::uint32_t>(at.y)} * width + at.x) * 4;
  return {p[0], p[1], p[2]};
}

// Six distinct colours, so a bar that is shifted or swapped shows up as a wrong colour at its
// points.
const std::vector<Colour> BARS = {{255, 0, 0},     {0, 255, 0}, {0, 0, 255},
                                  {255, 255, 255}, {0, 0, 0},   {255, 200, 0}};

// Returns the first monitor listed. If the list is empty or fails, it records a non-fatal failure
// and returns a default Monitor so the calling test can continue.
video::Monitor the_monitor() {
  auto monitors = video::system_screen()->monitors();
  if (!monitors || monitors->empty()) ADD_FAILURE() << "no monitor";
  return monitors && !monitors->empty() ? monitors->front() : video::Monitor{};
}

// Captures until every bar shows its colour at its middle (the X server draws the window
// asynchronously), for at most three seconds.
bool capture_bars(video::Screen& screen, const video::Monitor& monitor, const BarsWindow& window,
                  std::vector<std::uint8_t>& rgba) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  do {
    window.pump();
    // The capture writes into rgba, which is reused on each try; a capture error ends the wait at
    // once instead of retrying.
    auto captured = screen.capture(monitor, rgba);
    if (!captured) {
      ADD_FAILURE() << captured.error().text;
      return false;
    }
    bool all = true;
    for (std::size_t i = 0; i < window.bars().size(); ++i)
      all = all && pixel(rgba, monitor.width, window.middle(i)) == window.bars()[i];
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST(Screen, ListsTheOneDisplayOfTheScreenAsPrimary) {
  auto monitors = video::system_screen()->monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error().text;
  ASSERT_EQ(monitors->size(), 1u);
  const video::Monitor& m = monitors->front();
  EXPECT_EQ(m.name, R"(\\.\DISPLAY1)");
  EXPECT_TRUE(m.primary);
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  EXPECT_EQ(m.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
  EXPECT_EQ(m.height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
}

TEST(Screen, CapturesASolidColourDrawnOnTheDisplay) {
  const video::Monitor monitor = the_monitor();
  // A single 320 by 240 bar covering x 200 to 519 and y 150 to 389.
  BarsWindow window({200, 150, 520, 390}, {{200, 40, 90}});
  ASSERT_TRUE(window.made());
  auto screen = video::system_screen();
  std::vector<std::uint8_t> rgba;
  ASSERT_TRUE(capture_bars(*screen, monitor, window, rgba)) << "the window never showed";
  ASSERT_EQ(rgba.size(), std::size_t{monitor.width} * monitor.height * 4);
  // Strides of 17 and 23 sample a grid across the whole window, from its top-left corner to x =
  // 499 and y = 371.
  for (LONG y = 150; y < 390; y += 17)
    for (LONG x = 200; x < 520; x += 23)
      ASSERT_EQ(pixel(rgba, monitor.width, {x, y}), (Colour{200, 40, 90})) << x << "," << y;
  // Byte 3 of pixel (300, 200), inside the window, is the captured alpha.
  EXPECT_EQ(rgba[(std::size_t{200} * monitor.width + 300) * 4 + 3], 255) << "alpha is opaque";
}

TEST(Screen, CapturesBarsWhereTheyWereDrawnAgainAndAgain) {
  const video::Monitor monitor = the_monitor();
  BarsWindow window({96, 500, 96 + 6 * 120, 620}, BARS);
  ASSERT_TRUE(window.made());
  auto screen = video::system_screen();  // one surface for several pictures
  std::vector<std::uint8_t> rgba;
  // Three rounds with the same screen and buffer check that repeated captures still land the bars
  // in the right place.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(capture_bars(*screen, monitor, window, rgba)) << "round " << round;
    for (std::size_t i = 0; i < BARS.size(); ++i) {
      EXPECT_EQ(pixel(rgba, monitor.width, window.inside_left(i)), BARS[i]) << "bar " << i;
      EXPECT_EQ(pixel(rgba, monitor.width, window.inside_right(i)), BARS[i]) << "bar " << i;
    }
  }
}

// The whole path of a picture: the screen, the published frame, I420, H.264, and the decoder a
// viewer runs.
TEST(ScreenToViewer, BarsDrawnOnTheDisplayComeOutOfTheDecoderWhereTheyWere) {
  const video::Monitor monitor = the_monitor();
  BarsWindow window({96, 500, 96 + 6 * 120, 620}, BARS);
  ASSERT_TRUE(window.made());
  auto screen = video::system_screen();
  video::FrameMaker maker;
  ASSERT_TRUE(capture_bars(*screen, monitor, window, maker.capture_buffer()));
  maker.shape({monitor.width, monitor.height});
  auto frame = maker.publish();
  // The published width is the monitor width rounded down to even (1365 becomes 1364), and this is
  // the size handed to the conversion and the encoder.
  ASSERT_EQ(frame->width, monitor.width & ~1u);

  video::I420 picture;
  video::rgba_to_i420(frame->rgba, frame->width, frame->height, picture);
  video::Encoder encoder;
  auto made = encoder.prepare(frame->width, frame->height);
  ASSERT_TRUE(made.has_value()) << made.error().text;
  auto encoded = encoder.encode(picture);
  ASSERT_TRUE(encoded.has_value()) << encoded.error().text;
  // The first encoded picture must be a keyframe so that a fresh decoder can decode it on its own.
  EXPECT_TRUE(encoded->keyframe);

  auto decoder = h264::Decoder::make();
  ASSERT_TRUE(decoder) << decoder.error().text;
  auto result = decoder->decode(encoded->data);
  ASSERT_TRUE(result) << result.error().text;
  // The outer result carries decode errors and the inner optional is empty when no picture came
  // out; this test needs a picture from its single access unit.
  ASSERT_TRUE(result->has_value());
  const video::I420& decoded = **result;
  ASSERT_EQ(decoded.width, frame->width);
  ASSERT_EQ(decoded.height, frame->height);
  for (std::size_t i = 0; i < BARS.size(); ++i) {
    for (POINT at : {window.middle(i), window.inside_left(i), window.inside_right(i)}) {
      auto got =
          h264::rgb_at(decoded, static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y));
      // A tolerance of 12 per channel absorbs the loss from colour conversion and compression.
      EXPECT_TRUE(h264::within(got, BARS[i], 12))
          << "bar " << i << " at " << at.x << ": " << got[0] << " " << got[1] << " " << got[2];
    }
  }
}

// The threads a viewer's picture goes through: the "capture" thread on the real screen, the
// viewer's encoder thread, and the decoder a viewer runs, fed every access unit in order.
class LiveVideo {
 public:
  LiveVideo() {
    // The job holds the capture state, the sending half of the queues and stop_, all shared with
    // this object, so the test thread can read the receiving half and end the loop.
    video::EncoderJob job{shared_,
                          queues_.first,
                          std::make_shared<std::atomic<bool>>(false),
                          std::make_shared<std::atomic<bool>>(false),
                          stop_,
                          1,
                          nullptr,
                          nullptr};
    // The thread writes end_, and the destructor reads it only after join.
    thread_ = std::thread([this, job = std::move(job)]() mutable { end_ = video::encode_loop(job); });
  }
  ~LiveVideo() {
    // stop_ is set before join so that encode_loop can return; otherwise join would wait forever.
    stop_->store(true);
    thread_.join();
    EXPECT_TRUE(end_.has_value()) << end_.error();
  }
  LiveVideo(const LiveVideo&) = delete;
  LiveVideo& operator=(const LiveVideo&) = delete;

  // Decodes what arrives until a picture passes `shows`, for at most five seconds.
  template <class Shows>
  bool wait_for(const BarsWindow& window, Shows&& shows) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      window.pump();
      // The 50 ms timeout lets the pump and the deadline check run even when nothing arrives;
      // messages that are not video are skipped.
      auto message = queues_.second.main.recv_for(std::chrono::milliseconds(50));
      if (!message) continue;
      auto* picture = std::get_if<Message::Video>(&message->value);
      if (!picture) continue;
      // Each video message taken off the queue lowers video_in_flight by one, before decoding and
      // whatever the decode result.
      queues_.second.video_in_flight->fetch_sub(1);
      // Every access unit is decoded in order, including those that give no picture, and `shows`
      // is called only on a decoded picture.
      auto decoded = decoder_.decode(picture->data);
      if (decoded && *decoded && shows(**decoded)) return true;
    }
    return false;
  }

 private:
  // Members initialise in declaration order, so shared_, queues_ and stop_ exist before the
  // constructor body builds the job; value() throws if the decoder cannot be made.
  std::shared_ptr<video::CaptureShared> shared_ = std::make_shared<video::CaptureShared>(video::system_screen());
  std::pair<Outbox, OutboxQueues> queues_ = conn::make_queues();
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  h264::Decoder decoder_ = h264::Decoder::make().value();
  video::EncodeEnd end_;
  std::thread thread_;
};

Colour decoded_at(const video::I420& picture, POINT at) {
  return h264::rgb_at(picture, static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y));
}

TEST(ScreenToViewer, ASolidColourComesThroughTheCaptureAndEncoderThreads) {
  const video::Monitor monitor = the_monitor();
  BarsWindow window({200, 150, 520, 390}, {{200, 40, 90}});
  ASSERT_TRUE(window.made());
  LiveVideo live;
  const bool shown = live.wait_for(window, [&](const video::I420& picture) {
    // Pictures of another width are rejected before any point is sampled.
    if (picture.width != (monitor.width & ~1u)) return false;
    // Samples stay at least 10 pixels inside the window's edges, away from its border.
    for (LONG y = 160; y < 380; y += 37)
      for (LONG x = 210; x < 510; x += 41)
        if (!h264::within(decoded_at(picture, {x, y}), {200, 40, 90}, 12)) return false;
    return true;
  });
  EXPECT_TRUE(shown) << "the colour never came out of the decoder";
}

TEST(ScreenToViewer, BarsComeThroughTheCaptureAndEncoderThreadsWhereTheyWereDrawn) {
  BarsWindow window({96, 500, 96 + 6 * 120, 620}, BARS);
  ASSERT_TRUE(window.made());
  LiveVideo live;
  const bool shown = live.wait_for(window, [&](const video::I420& picture) {
    // All 18 points, three per bar, must match within one decoded picture.
    for (std::size_t i = 0; i < BARS.size(); ++i)
      for (POINT at : {window.middle(i), window.inside_left(i), window.inside_right(i)})
        if (!h264::within(decoded_at(picture, at), BARS[i], 12)) return false;
    return true;
  });
  EXPECT_TRUE(shown) << "the bars never came out of the decoder where they were drawn";
}

}  // namespace
