// Texts from outside the program (device names the window asks for or the system reports, the name
// of the desktop a program made) reach log lines escaped: whatever they hold, they cannot end their
// line and start one that reads like the program's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/device_thread.h"
#include "audio/mixer.h"
#include "desktop/desktop.h"
#include "fake_audio.h"
#include "log_capture.h"
#include "text/textutil.h"

namespace {

using fakeaudio::FakeLayer;
using fakeaudio::PacketLog;
using testing::Contains;

struct NoDesktopCalls final : desktop::Attacher {
  bool attach(desktop::Handle) override { return true; }
  void close(desktop::Handle) override {}
  std::optional<desktop::Opened> open_input() override { return std::nullopt; }
  std::optional<desktop::Opened> open_start() override { return std::nullopt; }
};

// Starts and stops one voice device on a layer whose single device of each direction has the name
// given; the device asked for by name, or the default.
void run_devices(const std::string& present, std::optional<std::string> asked) {
  auto layer = std::make_shared<FakeLayer>();
  layer->inputs = {{present}};
  layer->outputs = {{present}};
  auto microphone = audio::start_microphone(layer, asked, PacketLog::counting(std::make_shared<PacketLog>()));
  ASSERT_TRUE(microphone) << microphone.error();
  audio::stop_device_thread(std::move(*microphone));
  auto speaker = audio::start_speaker(layer, asked, std::make_shared<audio::Mixer>());
  ASSERT_TRUE(speaker) << speaker.error();
  audio::stop_device_thread(std::move(*speaker));
}

TEST(OutsideTextInLogLines, CannotStartALineOfItsOwn) {
  const std::string forged = "x\n[2026-01-01 00:00:00.000 UTC] CRASH [main] forged\x1b\r";
  const std::string shown = "x\\n[2026-01-01 00:00:00.000 UTC] CRASH [main] forged\\x1b\\r";
  struct Row {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> lines;
  } rows[] = {
      {"a device the window asks for that the system lacks",
       [&] { run_devices("Speakers", forged); },
       {"audio: opening microphone (" + shown + ")",
        "audio: device '" + shown + "' not found, using the default",
        "audio: opening speaker (" + shown + ")"}},
      {"a device as the system names it",
       [&] { run_devices(forged, std::nullopt); },
       {"audio: microphone device found: '" + shown + "'",
        "audio: microphone '" + shown + "' started (48000 Hz, 2 ch, F32)",
        "audio: speaker device found: '" + shown + "'",
        "audio: speaker '" + shown + "' started (48000 Hz, 2 ch, F32)"}},
      {"the input desktop's name",
       [&] {
         desktop::ThreadDesktop state{};
         NoDesktopCalls system;
         desktop::follow(state, forged, reinterpret_cast<desktop::Handle>(1), system);
       },
       {"now on the '" + shown + "' desktop"}},
  };
  for (const Row& row : rows) {
    testenv::LogCapture log;
    row.act();
    for (const std::string& line : row.lines) EXPECT_THAT(log.messages(), Contains(line)) << row.what;
    for (const testenv::LogLine& line : log.lines()) {
      EXPECT_NE(line.level, "CRASH") << row.what;
      EXPECT_EQ(line.message.find('\n'), std::string::npos) << row.what << ": " << line.message;
    }
  }
}

TEST(OutsideTextInLogLines, IsCutAndMarkedWhenLong) {
  const std::string long_name(100'000, 'd');
  const std::string shown = std::string(textutil::LOG_TEXT_MAX, 'd') + "\u2026 (cut from 100000 bytes)";
  testenv::LogCapture log;
  run_devices("Speakers", long_name);
  EXPECT_THAT(log.messages(), Contains("audio: device '" + shown + "' not found, using the default"));
  for (const std::string& message : log.messages()) EXPECT_LT(message.size(), 1000u) << message.substr(0, 80);
}

}  // namespace
