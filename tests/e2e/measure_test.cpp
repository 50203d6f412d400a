// Measurements of the running product, not tests: they assert nothing about speed and are
// disabled, so only bench/sessions_e2e.sh runs them (with the host on two processors):
//   pictures a second at one and five viewers against the capture rate of the same run, the time
//   from a change on the X display to the decoded picture, the time from a mouse move to the X
//   pointer's move, and file throughput through the rendezvous relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

#include "running_host.h"
#include "x_display.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::Rgb;

// Given to RunningHost as its cpus list, so every measurement runs the host on processors 0 and 1.
const char* HOST_CPUS = "0,1";

// Fractional milliseconds, so sub-millisecond parts survive for the mouse figures.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
  double median = 0;
  double p95 = 0;
};

// Takes the values by copy so it can sort them, and gives zeros when empty. For an even count the
// median is the upper middle: 100 values give index 50, and p95 gives index 95. The min keeps p95
// in range, so a single value is both figures.
Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)]};
}

// The capture rate of the host's last "capture stats" line.
double last_capture_rate(const std::string& log) {
  static const std::regex line("capture stats \\(\\d+s\\): [^|]*\\| ([0-9.]+) captures/s");
  double rate = 0;
  // Each match overwrites rate, so the log's last stats line wins. With no match the rate stays 0,
  // which frame_rates prints as 0%.
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) rate = std::stod((*it)[1]);
  return rate;
}

// Admits the viewers while a ChangingScreen keeps the screen changing. Counts each viewer's
// received videos over about 20 s and sets them against the host's capture rate.
void frame_rates(std::size_t viewer_count) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, HOST_CPUS);
  e2e::ChangingScreen screen;
  std::vector<std::unique_ptr<viewer::Viewer>> viewers;
  for (std::size_t i = 0; i < viewer_count; ++i) {
    viewers.push_back(host.admit("Viewer " + std::to_string(i + 1)));
    ASSERT_TRUE(viewers.back());
  }
  // Past the first stats period, then one whole period of counting.
  std::this_thread::sleep_for(12s);
  // Counts are differences from this snapshot, so pictures from admission and the first 12 s are
  // left out.
  std::vector<std::uint64_t> before;
  for (auto& v : viewers) before.push_back(v->videos_received());
  auto start = Clock::now();
  std::this_thread::sleep_for(20s);
  // The measured time rather than the nominal 20 s, since a sleep can run over.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double capture = last_capture_rate(host.log());
  for (std::size_t i = 0; i < viewers.size(); ++i) {
    double fps = static_cast<double>(viewers[i]->videos_received() - before[i]) / seconds;
    // The percentage is fps over the capture rate; e.g. 27 pictures/s against 30 captures/s prints
    // 90%.
    std::printf("measure: %zu viewer(s), viewer %zu: %.1f pictures/s, capture %.1f/s: %.0f%%\n", viewer_count,
                i + 1, fps, capture, capture > 0 ? 100 * fps / capture : 0.0);
  }
}

TEST(Measure, DISABLED_PicturesASecondForOneViewer) { frame_rates(1); }
TEST(Measure, DISABLED_PicturesASecondForFiveViewers) { frame_rates(5); }

TEST(Measure, DISABLED_FromAChangeOnTheScreenToTheDecodedPicture) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, HOST_CPUS);
  e2e::XPicture picture({{0, 0, 0}});
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  // Reads the red byte of the centre pixel of the row-major RGB image, 3 bytes a pixel; above 128
  // counts as white. For 1920x1080 the offset is (540 * 1920 + 960) * 3.
  auto bright = [](const viewer::Picture& p) {
    const auto& image = p.image;
    const std::uint8_t* px = image.rgb.data() + (image.height / 2 * image.width + image.width / 2) * 3;
    return px[0] > 128;
  };
  // A first picture must exist before the loop reads latest_picture().
  ASSERT_TRUE(viewer->wait_picture(0, 20s));
  std::vector<double> latencies;
  for (int i = 0; i < 100; ++i) {
    // Alternates white and black from the black start, so each change flips the centre pixel.
    bool white = i % 2 == 0;
    std::uint64_t seen = viewer->latest_picture()->number;
    auto changed = Clock::now();
    picture.show({white ? Rgb{255, 255, 255} : Rgb{0, 0, 0}});
    // Pictures still in the old colour only advance seen. A change not seen within 5 s adds no
    // latency, so fewer than 100 can be printed.
    for (auto deadline = changed + 5s; Clock::now() < deadline;) {
      auto next = viewer->wait_picture(seen, 5s);
      if (!next) break;
      seen = next->number;
      if (bright(*next) == white) {
        // From just before show to the viewer's decode of the first picture in the new colour.
        latencies.push_back(ms(next->decoded_at - changed));
        break;
      }
    }
    // Out of step with the capture's 33 ms rhythm.
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + (i * 37) % 90));
  }
  auto s = spread(latencies);
  std::printf("measure: screen %dx%d, change to decoded picture over %zu changes: median %.1f ms, p95 %.1f ms\n",
              picture.width(), picture.height(), latencies.size(), s.median, s.p95);
}

TEST(Measure, DISABLED_FromAMouseMoveToTheXPointer) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, HOST_CPUS);
  e2e::XPicture picture({{40, 40, 40}});
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  std::vector<double> latencies;
  for (int i = 0; i < 100; ++i) {
    // fx steps from 0.1 by 0.008 up to 0.892 at i = 99. fy alternates 0.7 and 0.3, so every move
    // changes both coordinates.
    float fx = 0.1f + 0.008f * static_cast<float>(i), fy = (i % 2) ? 0.3f : 0.7f;
    // The expected pixel is the fraction of width - 1, rounded. Fx 0.5 on width 1920 gives 959.5 +
    // 0.5, so 960.
    int x = static_cast<int>(fx * static_cast<float>(picture.width() - 1) + 0.5f);
    int y = static_cast<int>(fy * static_cast<float>(picture.height() - 1) + 0.5f);
    auto moved = Clock::now();
    viewer->move_mouse(fx, fy);
    while (Clock::now() - moved < 2s) {
      auto at = picture.pointer();
      // One pixel of slack either way for rounding. It is polled every 200 µs for up to 2 s; a
      // move not seen in time adds no latency.
      if (at && std::abs(at->first - x) <= 1 && std::abs(at->second - y) <= 1) {
        latencies.push_back(ms(Clock::now() - moved));
        break;
      }
      std::this_thread::sleep_for(200us);
    }
    std::this_thread::sleep_for(20ms);
  }
  auto s = spread(latencies);
  std::printf("measure: mouse move to X pointer over %zu moves: median %.2f ms, p95 %.2f ms\n", latencies.size(),
              s.median, s.p95);
}

TEST(Measure, DISABLED_FileThroughputThroughTheRelay) {
  e2e::RunningHost host({.password = e2e::PASSWORD}, HOST_CPUS);
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  std::vector<std::uint8_t> data(64u << 20);
  // Each byte is bits 24 to 31 of i times the constant, so the content changes along the file.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  auto start = Clock::now();
  viewer->send_file(1, "throughput.bin", data);
  // Waits up to 300 s for the FileResult with id 1. Its text is passed to request_file below as
  // the file to fetch back.
  auto result = viewer->wait_for<Message::FileResult>(300s, [](const auto& r) { return r.id == 1; });
  ASSERT_TRUE(result && result->ok);
  // MiB/s: bytes over 1 << 20, divided by the seconds from send_file until the host's result
  // arrived.
  double up = static_cast<double>(data.size()) / (1 << 20) / std::chrono::duration<double>(Clock::now() - start).count();

  start = Clock::now();
  viewer->request_file(2, result->text);
  auto file = viewer->wait_file(2, 300s);
  ASSERT_TRUE(file && file->complete);
  // Likewise from the request until the whole file has arrived.
  double down = static_cast<double>(data.size()) / (1 << 20) / std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("measure: 64 MiB through the relay: viewer to host %.1f MiB/s, host to viewer %.1f MiB/s\n", up, down);
}

}  // namespace
