// The engine over the native build's own device layer, which has no devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "audio/audio_engine.h"
#include "fake_audio.h"
#include "log_capture.h"
#include "testenv.h"

using namespace std::chrono_literals;
using fakeaudio::wanted;
using testing::ElementsAre;

namespace {

// Members initialize in declaration order, so the temporary folder exists and QUORVANE_DATA_DIR
// points at it before new_engine runs; the engine's callback ignores whatever bytes it is given.
class NoDeviceEngine : public testing::Test {
 protected:
  testenv::TempFolder data;
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  audio::AudioEngine engine = audio::new_engine("host", [](std::span<const std::uint8_t>) {});
  audio::Clock::time_point start = audio::Clock::now();
};

}  // namespace

// A failed start is retried no sooner than 3 s later; the retry clears the text and sets it again.
TEST_F(NoDeviceEngine, AMissingSpeakerFailsAndIsRetriedEvery3Seconds) {
  // Attempts happen at 0, 3000 and 6000 ms, so the wait is measured from the last attempt, and
  // 2999 or 5999 ms is still too soon.
  struct Step {
    std::chrono::milliseconds at;
    bool attempted;
  } steps[] = {{0ms, true}, {1ms, false}, {2999ms, false}, {3000ms, true}, {5999ms, false}, {6000ms, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    // The error is reset before each call, so an unchanged "from before" shows that no attempt was
    // made.
    engine.error = "from before";
    testenv::LogCapture log;
    audio::apply_settings(engine, wanted(false, true), start + step.at);
    if (step.attempted) {
      EXPECT_THAT(log.messages(), ElementsAre("audio: opening speaker (default device)",
                                              "audio: 0 speaker device(s) available",
                                              "audio: speaker failed: this computer has no speaker"));
      EXPECT_EQ(engine.error, "Speaker: this computer has no speaker");
      EXPECT_EQ(engine.last_attempt, start + step.at);
    } else {
      EXPECT_THAT(log.messages(), ElementsAre());
      EXPECT_EQ(engine.error, "from before");
    }
    EXPECT_FALSE(engine.speaker.has_value());
    // applied_speaker is true after every step, whether or not an attempt ran, while no speaker is
    // ever open.
    EXPECT_TRUE(engine.applied_speaker);
  }
}

// The first call tries the speaker at start; wanting the microphone as well 1 ms later is well
// inside 3 s, yet both are tried at once, microphone first.
TEST_F(NoDeviceEngine, ANewWantedStateIsActedOnAtOnce) {
  audio::apply_settings(engine, wanted(false, true), start);
  testenv::LogCapture log;
  audio::apply_settings(engine, wanted(true, true), start + 1ms);
  EXPECT_THAT(
      log.messages(),
      ElementsAre("audio: opening microphone (default device)", "audio: 0 microphone device(s) available",
                  "audio: microphone failed: this computer has no microphone",
                  "audio: opening speaker (default device)", "audio: 0 speaker device(s) available",
                  "audio: speaker failed: this computer has no speaker"));
  // When both fail, the speaker's text is the one kept.
  EXPECT_EQ(engine.error, "Speaker: this computer has no speaker");
}

// With neither device wanted, nothing is opened or logged, yet the requested input name is still
// stored as applied.
TEST_F(NoDeviceEngine, NothingWantedNothingDone) {
  testenv::LogCapture log;
  audio::apply_settings(engine, wanted(false, false, "Mic"), start);
  audio::apply_settings(engine, wanted(false, false, "Mic"), start + 1ms);
  EXPECT_THAT(log.messages(), ElementsAre());
  EXPECT_EQ(engine.applied_input, "Mic");
}
