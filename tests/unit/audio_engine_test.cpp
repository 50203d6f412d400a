/*
 * Runs the audio engine against a fake device layer and a packet log. It checks how apply_settings
 * starts, stops and switches the microphone and speaker, each on its own named thread, and what it
 * logs and stores in error when a start fails. A start writes a marker file in the data folder
 * that must be gone afterwards. A start that doesn't report within start_wait is given up, and its
 * late thread closes its device without sending anything. play_packet feeds the mixer only while a
 * speaker runs. The remaining tests drive the crash marker reader, the microphone path from device
 * buffers to packets, device listing and format names directly, without an engine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

#include "audio/audio_engine.h"
#include "fake_audio.h"
#include "log_capture.h"
#include "platform/threads.h"
#include "testenv.h"

using fakeaudio::FakeDevice;
using fakeaudio::FakeLayer;
using fakeaudio::PacketLog;
using fakeaudio::wait_until;
using fakeaudio::wanted;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

namespace {

using Kind = audio::DeviceFormat::Kind;
using namespace std::chrono_literals;

// One whole packet of silence encoded from step index 0, enough to give the mixer a source.
std::vector<std::uint8_t> silence_packet() {
  std::vector<std::int16_t> samples(audio::PACKET_SAMPLES, 0);
  std::uint8_t step = 0;
  return audio::encode_adpcm(samples, step);
}

// Counts the mixer's sources while holding the lock that guards them.
std::size_t source_count(audio::Mixer& mixer) { return mixer.sources.lock()->size(); }

// Each test gets a fresh temporary data folder, exported through an environment variable for the
// fixture's lifetime. It also gets a fake layer with two microphones and two speakers.
class AudioEngineTest : public testing::Test {
 protected:
  AudioEngineTest() {
    layer->inputs = {{"Mic A"}, {"Mic B"}};
    layer->outputs = {{"Speakers"}, {"Headphones"}};
  }

  // Each engine reports its packets into packets and opens devices through the fixture's current
  // layer. A test that replaces layer must do so before calling this.
  audio::AudioEngine make_engine() { return audio::new_engine("host", PacketLog::counting(packets), layer); }

  // Marker file for the "host" name that a start writes in the data folder. Tests expect it gone
  // after every start attempt.
  std::filesystem::path marker() const { return data.path() / "host-audio-starting.txt"; }

  testenv::TempFolder data;
  // Declared after data, so the folder exists before its path is exported; members are built in
  // declaration order.
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  std::shared_ptr<FakeLayer> layer = std::make_shared<FakeLayer>();
  std::shared_ptr<PacketLog> packets = std::make_shared<PacketLog>();
};

}  // namespace

TEST_F(AudioEngineTest, StartLogsEveryStepOnItsOwnThread) {
  struct Row {
    AudioWanted wanted;
    const char* thread;
    std::vector<std::string> lines;
  } rows[] = {
      {wanted(true, false),
       "audio-in",
       {"audio: opening microphone (default device)", "audio: 2 microphone device(s) available",
        "audio: microphone device found: 'Mic A'", "audio: microphone format: 2 ch, 48000 Hz, F32",
        "audio: microphone 'Mic A' started (48000 Hz, 2 ch, F32)",
        "audio: audio-in: stream created, starting it", "audio: audio-in: running"}},
      {wanted(false, true, std::nullopt, "Headphones"),
       "audio-out",
       {"audio: opening speaker (Headphones)", "audio: 2 speaker device(s) available",
        "audio: speaker device found: 'Headphones'", "audio: speaker format: 2 ch, 48000 Hz, F32",
        "audio: speaker 'Headphones' started (48000 Hz, 2 ch, F32)",
        "audio: audio-out: stream created, starting it", "audio: audio-out: running"}},
  };
  // The started devices are labelled by direction and index, so "in-0" is the first microphone.
  // With no system default the first device is used.
  for (const Row& row : rows) {
    auto engine = make_engine();
    testenv::LogCapture log;
    audio::apply_settings(engine, row.wanted);
    // The whole sequence from opening to running must appear in order with nothing else, and every
    // line must come from the direction's own thread.
    EXPECT_EQ(log.messages(), row.lines);
    for (const auto& line : log.lines()) EXPECT_EQ(line.thread, row.thread) << line.message;
    EXPECT_EQ(engine.error, std::nullopt);
    EXPECT_EQ(engine.microphone.has_value(), row.wanted.mic);
    EXPECT_EQ(engine.speaker.has_value(), row.wanted.speaker);
    // A start that succeeded removes the marker again.
    EXPECT_FALSE(std::filesystem::exists(marker()));
  }
}

TEST_F(AudioEngineTest, RunningMicrophoneSendsWholePackets) {
  auto engine = make_engine();
  audio::apply_settings(engine, wanted(true, false));
  // Stopping the microphone before the check means no packet can arrive while the sizes are read.
  ASSERT_TRUE(wait_until([&] { return packets->count() >= 5; }));
  engine.microphone.reset();
  EXPECT_EQ(packets->odd_sizes(), 0u);
}

TEST_F(AudioEngineTest, TheSameWantedStateTwiceDoesNothingTheSecondTime) {
  auto engine = make_engine();
  AudioWanted settings = wanted(true, true, std::nullopt, "Headphones");
  audio::apply_settings(engine, settings);
  engine.error = "Speaker: set by the start-up";
  auto attempt = engine.last_attempt;
  testenv::LogCapture log;
  // Even an hour later, the same settings must log nothing and keep error and last_attempt, so
  // nothing is retried.
  audio::apply_settings(engine, settings, audio::Clock::now() + 1h);
  EXPECT_THAT(log.messages(), ElementsAre());
  EXPECT_EQ(engine.error, "Speaker: set by the start-up");
  EXPECT_EQ(engine.last_attempt, attempt);
  // Only the first call opened devices: the default microphone and the second speaker.
  EXPECT_EQ(layer->started(), (std::vector<std::string>{"in-0", "out-1"}));
}

TEST_F(AudioEngineTest, MicrophoneOffLeavesTheSpeakerAndOnAgainStartsANewThread) {
  auto engine = make_engine();
  audio::apply_settings(engine, wanted(true, true));
  {
    testenv::LogCapture log;
    audio::apply_settings(engine, wanted(false, true));
    EXPECT_THAT(log.messages(), ElementsAre("audio: microphone stopped"));
  }
  EXPECT_FALSE(engine.microphone.has_value());
  EXPECT_TRUE(engine.speaker.has_value());
  // Only the speaker's stream is still open.
  EXPECT_EQ(layer->open_streams(), 1);

  testenv::LogCapture log;
  audio::apply_settings(engine, wanted(true, true));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().front().message, "audio: opening microphone (default device)");
  EXPECT_EQ(log.lines().front().thread, "audio-in");
  // Turning the microphone on again opens device 0 a second time, from a new audio-in thread.
  EXPECT_EQ(layer->started(), (std::vector<std::string>{"in-0", "out-0", "in-0"}));
  EXPECT_EQ(layer->open_streams(), 2);
}

TEST_F(AudioEngineTest, AnotherSpeakerStopsEmptiesTheMixerAndStartsInOneCall) {
  auto engine = make_engine();
  audio::apply_settings(engine, wanted(false, true));
  // Source 7's packet is queued while the first speaker runs.
  audio::play_packet(engine, 7, silence_packet());
  ASSERT_EQ(source_count(*engine.mixer), 1u);

  testenv::LogCapture log;
  audio::apply_settings(engine, wanted(false, true, std::nullopt, "Headphones"));
  auto messages = log.messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "audio: speaker stopped");
  EXPECT_EQ(messages[1], "audio: opening speaker (Headphones)");
  // Switching speakers drops queued sources. The old stream closes before the new one opens, so
  // one stream remains open.
  EXPECT_EQ(source_count(*engine.mixer), 0u);
  EXPECT_EQ(layer->started(), (std::vector<std::string>{"out-0", "out-1"}));
  EXPECT_EQ(layer->open_streams(), 1);
}

TEST_F(AudioEngineTest, PacketsPlayOnlyWhileTheSpeakerRuns) {
  auto engine = make_engine();
  // Without a speaker the packet is dropped, not kept for later.
  audio::play_packet(engine, 3, silence_packet());
  EXPECT_EQ(source_count(*engine.mixer), 0u);
  audio::apply_settings(engine, wanted(false, true));
  audio::play_packet(engine, 3, silence_packet());
  EXPECT_EQ(source_count(*engine.mixer), 1u);
}

TEST_F(AudioEngineTest, DeviceChoiceByNameWithTheDefaultAsFallback) {
  struct Row {
    std::optional<std::string> name;
    std::optional<std::size_t> system_default;
    const char* opened;
    bool warned;
  } rows[] = {
      {std::nullopt, 1, "in-1", false}, {"Mic A", 1, "in-0", false},
      {"Mic B", 0, "in-1", false},      {"Mic", 1, "in-1", true},  // names match exactly or not at all
      {"Gone", 1, "in-1", true},        {"Gone", std::nullopt, "in-0", true},  // no system default: the first
                                                                               // device
  };
  // A missing name uses the system default and an exact name wins. Any other name warns and falls
  // back to the default, or to the first device when there is none.
  for (const Row& row : rows) {
    // A fresh layer per row, set before make_engine so the engine opens through it.
    layer = std::make_shared<FakeLayer>();
    layer->inputs = {{"Mic A"}, {"Mic B"}};
    layer->default_input = row.system_default;
    auto engine = make_engine();
    testenv::LogCapture log;
    audio::apply_settings(engine, wanted(true, false, row.name));
    // The warning quotes the requested name, or nothing when none was given.
    auto warning = "audio: device '" + row.name.value_or("") + "' not found, using the default";
    if (row.warned) {
      EXPECT_THAT(log.messages(), Contains(warning));
    } else {
      EXPECT_THAT(log.messages(), Not(Contains(warning)));
    }
    EXPECT_EQ(layer->started(), std::vector<std::string>{row.opened}) << row.name.value_or("(default)");
    EXPECT_EQ(engine.error, std::nullopt);
  }
}

TEST_F(AudioEngineTest, AnUnnamedDeviceNeverMatchesAName) {
  layer->inputs = {{std::nullopt}, {"Mic B"}};
  layer->default_input = 1;
  auto engine = make_engine();
  testenv::LogCapture log;
  // An empty name doesn't select the nameless device at index 0. It counts as not found and falls
  // back to the default at index 1.
  audio::apply_settings(engine, wanted(true, false, ""));
  EXPECT_THAT(log.messages(), Contains("audio: device '' not found, using the default"));
  EXPECT_EQ(layer->started(), std::vector<std::string>{"in-1"});
}

TEST_F(AudioEngineTest, StartFailuresBecomeTheErrorText) {
  struct Row {
    const char* what;
    std::function<void(FakeLayer&)> setup;
    AudioWanted wanted;
    const char* error;
    const char* warning;
  } rows[] = {
      {"no audio system", [](FakeLayer& l) { l.enumerate_error = "the service is stopped"; },
       wanted(true, false),
       "Microphone: this computer's audio system isn't available (the service is stopped)",
       "audio: microphone failed: this computer's audio system isn't available (the service is stopped)"},
      {"no microphone", [](FakeLayer& l) { l.inputs.clear(); }, wanted(true, false),
       "Microphone: this computer has no microphone",
       "audio: microphone failed: this computer has no microphone"},
      {"no speaker", [](FakeLayer& l) { l.outputs.clear(); }, wanted(false, true),
       "Speaker: this computer has no speaker", "audio: speaker failed: this computer has no speaker"},
      {"24-bit",
       [](FakeLayer& l) {
         l.inputs[0].config.format = {Kind::Signed, 24};
       },
       wanted(true, false), "Microphone: unsupported microphone sample format I24",
       "audio: microphone failed: unsupported microphone sample format I24"},
      {"64-bit float",
       [](FakeLayer& l) {
         l.outputs[0].config.format = {Kind::Float, 64};
       },
       wanted(false, true), "Speaker: unsupported speaker sample format F64",
       "audio: speaker failed: unsupported speaker sample format F64"},
      {"8-bit",
       [](FakeLayer& l) {
         l.inputs[0].config.format = {Kind::Unsigned, 8};
       },
       wanted(true, false), "Microphone: unsupported microphone sample format U8",
       "audio: microphone failed: unsupported microphone sample format U8"},
      {"no channels", [](FakeLayer& l) { l.inputs[0].config.channels = 0; }, wanted(true, false),
       "Microphone: unusable microphone configuration (0 ch, 48000 Hz, F32)",
       "audio: microphone failed: unusable microphone configuration (0 ch, 48000 Hz, F32)"},
      {"no rate", [](FakeLayer& l) { l.outputs[0].config.sample_rate = 0; }, wanted(false, true),
       "Speaker: unusable speaker configuration (2 ch, 0 Hz, F32)",
       "audio: speaker failed: unusable speaker configuration (2 ch, 0 Hz, F32)"},
      {"start refused", [](FakeLayer& l) { l.start_error = "the device is busy"; }, wanted(true, false),
       "Microphone: the device is busy", "audio: microphone failed: the device is busy"},
      {"both fail", [](FakeLayer& l) { l.enumerate_error = "gone"; }, wanted(true, true),
       "Speaker: this computer's audio system isn't available (gone)",
       "audio: speaker failed: this computer's audio system isn't available (gone)"},
  };
  // Each row breaks one thing in a one-microphone, one-speaker layer. The error text is prefixed
  // with the direction, and the warning repeats it after "failed:". When both directions fail,
  // error holds only the speaker's text.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    layer = std::make_shared<FakeLayer>();
    layer->inputs = {{"Mic A"}};
    layer->outputs = {{"Speakers"}};
    row.setup(*layer);
    auto engine = make_engine();
    testenv::LogCapture log;
    audio::apply_settings(engine, row.wanted);
    EXPECT_EQ(engine.error, row.error);
    EXPECT_THAT(log.messages(), Contains(row.warning));
    EXPECT_FALSE(engine.microphone.has_value());
    EXPECT_FALSE(engine.speaker.has_value());
    // A failed start leaves no device open and no marker behind.
    EXPECT_TRUE(wait_until([&] { return layer.use_count() == 2; }));
    EXPECT_EQ(layer->open_streams(), 0);
    EXPECT_FALSE(std::filesystem::exists(marker()));
    // A failed start sends no packet to the sink.
    EXPECT_EQ(packets->count(), 0u);
  }
}

// The device answers only after the engine stopped waiting (5 s in the product, shortened here):
// the start fails, the marker goes, and the late thread closes its device without ever sending a
// packet.
TEST_F(AudioEngineTest, AStartWithoutReportIn5SecondsIsGivenUpAndTheLateDeviceCloses) {
  layer->buffers_at_start = 20;  // 200 ms of sound ready the moment the stream starts
  std::atomic<bool> marker_while_opening{false};
  // Records, at the moment devices are enumerated, whether the marker already exists, which shows
  // it is written before opening begins.
  layer->on_enumerate = [&, path = marker()] { marker_while_opening = std::filesystem::exists(path); };
  // Keeps the fake start from reporting in until release is called below.
  layer->hold();
  auto engine = make_engine();
  EXPECT_EQ(engine.start_wait, 5s);
  // 300 ms keeps the test short while the timing checks still apply.
  engine.start_wait = 300ms;
  testenv::LogCapture log;
  auto started = std::chrono::steady_clock::now();
  audio::apply_settings(engine, wanted(true, false));
  auto waited = std::chrono::steady_clock::now() - started;

  // apply_settings blocks for the whole wait before giving up, with 2 s of slack for a slow
  // machine.
  EXPECT_GE(waited, engine.start_wait);
  EXPECT_LT(waited, engine.start_wait + 2s);
  EXPECT_EQ(engine.error, "Microphone: audio device didn't start");
  EXPECT_FALSE(engine.microphone.has_value());
  EXPECT_TRUE(marker_while_opening);
  EXPECT_FALSE(std::filesystem::exists(marker()));

  // Only now does the late stream start. It must take its 20 ready buffers, send none of them,
  // close its stream and end its thread.
  layer->release();
  ASSERT_TRUE(wait_until([&] { return layer.use_count() == 2; })) << "the late thread keeps running";
  EXPECT_EQ(layer->started(), std::vector<std::string>{"in-0"});
  EXPECT_GE(layer->buffers(), 20);
  EXPECT_EQ(layer->open_streams(), 0);
  EXPECT_EQ(packets->count(), 0u);
  auto messages = log.messages();
  EXPECT_THAT(messages, Contains("audio: microphone failed: audio device didn't start"));
  EXPECT_THAT(messages, Contains("audio: audio-in: started too late, closing it"));
  EXPECT_THAT(messages, Not(Contains("audio: audio-in: running")));
}

// A running stream's failed call is logged and the stream goes on; only a device that is gone ends
// it, leaving the direction silent until the settings change.
TEST_F(AudioEngineTest, ARunningStreamCarriesOnAfterAFailedCallAndEndsOnlyWhenTheDeviceIsGone) {
  using fakeaudio::StreamFailure;
  const std::string capture = "IAudioCaptureClient::GetBuffer failed (0x88890001)";
  const std::string render = "IAudioRenderClient::GetBuffer failed (0x88890001)";
  const std::string wait = "WaitForMultipleObjects: The handle is invalid. (0x80070006)";
  const std::string gone = "IAudioClient::GetCurrentPadding: the device was invalidated (0x88890004)";
  struct Row {
    const char* what;
    StreamFailure input;
    StreamFailure output;
    bool carries_on;
  } rows[] = {
      {"a buffer fails once", {5, {capture}}, {5, {render}}, true},
      {"the wait fails once", {5, {wait}, true}, {5, {wait}, true}, true},
      // Reported once, not once per device period.
      {"a buffer fails 50 times in a row", {5, {capture}, false, 50}, {5, {render}, false, 50}, true},
      {"the wait fails 50 times in a row", {5, {wait}, true, 50}, {5, {wait}, true, 50}, true},
      {"the device is gone", {5, {gone, true}}, {5, {gone, true}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    layer = std::make_shared<FakeLayer>();
    layer->inputs = {{"Mic A"}};
    layer->outputs = {{"Speakers"}};
    layer->input_failure = row.input;
    layer->output_failure = row.output;
    auto engine = make_engine();
    testenv::LogCapture log;
    audio::apply_settings(engine, wanted(true, true));
    // Waits until the fake has injected every planned failure in both directions before sampling
    // the buffer counts.
    const int failures = row.input.times + row.output.times;
    ASSERT_TRUE(wait_until([&] { return layer->failures() == failures; }));
    const long inputs = layer->buffers(audio::Direction::Input);
    const long outputs = layer->buffers(audio::Direction::Output);
    // A stream that carries on must pump at least 20 more buffers each way, with both pumps still
    // active. A lost device stops both pumps, and the counts stay frozen.
    if (row.carries_on) {
      EXPECT_TRUE(wait_until([&] {
        return layer->buffers(audio::Direction::Input) >= inputs + 20 &&
               layer->buffers(audio::Direction::Output) >= outputs + 20;
      }));
      EXPECT_EQ(layer->pumping(), 2);
    } else {
      EXPECT_TRUE(wait_until([&] { return layer->pumping() == 0; }));
      EXPECT_EQ(layer->buffers(audio::Direction::Input), inputs);
      EXPECT_EQ(layer->buffers(audio::Direction::Output), outputs);
    }
    // Either way the engine keeps both directions until the settings change.
    EXPECT_TRUE(engine.microphone.has_value());
    EXPECT_TRUE(engine.speaker.has_value());
    EXPECT_EQ(engine.error, std::nullopt);
    // Turning both off must close every stream, including those whose pumps already ended.
    audio::apply_settings(engine, wanted(false, false));
    EXPECT_EQ(layer->open_streams(), 0);

    auto lines = log.lines();
    // Counts warnings with exactly this text; the level string carries a trailing pad space.
    auto count = [&](const std::string& message) {
      return std::count_if(lines.begin(), lines.end(), [&](const testenv::LogLine& line) {
        return line.level == "WARN " && line.message == message;
      });
    };
    // Each fault is warned about exactly once, even when it repeats 50 times in a row.
    EXPECT_EQ(count("audio: microphone error: " + row.input.fault.text), 1);
    EXPECT_EQ(count("audio: speaker error: " + row.output.fault.text), 1);
  }
}

TEST(AudioCrashMarker, ReadOnceAndDeleted) {
  struct Row {
    std::optional<std::string> content;
    std::optional<std::string> returned;
    std::optional<std::string> warning;
  } rows[] = {
      {"microphone\n", "microphone",
       "audio: the program ended while opening the microphone\n last time — switching it off"},
      {"speaker", "speaker",
       "audio: the program ended while opening the speaker last time — switching it off"},
      {" something else \t\n", "something else",
       "audio: the program ended while opening the  something else \t\n last time — switching it off"},
      {"", "", "audio: the program ended while opening the  last time — switching it off"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  // The marker's content comes back trimmed of surrounding whitespace, while the warning quotes it
  // unchanged. The file is deleted either way, so a second call finds nothing. An empty file still
  // returns an empty string; a missing file returns nothing and logs nothing.
  for (const Row& row : rows) {
    testenv::TempFolder data;
    // Each row gets its own data folder, so no row sees another's marker.
    testenv::ScopedVar data_dir("QUORVANE_DATA_DIR", data.utf8());
    auto marker = data.path() / "host-audio-starting.txt";
    if (row.content) testenv::write_bytes(marker, *row.content);
    testenv::LogCapture log;
    EXPECT_EQ(audio::take_crash_marker("host"), row.returned);
    if (row.warning) {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0].level, "WARN ");
      EXPECT_EQ(log.lines()[0].message, *row.warning);
    } else {
      EXPECT_THAT(log.messages(), ElementsAre());
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(audio::take_crash_marker("host"), std::nullopt);
  }
}

TEST(AudioMicrophonePath, OnePacketPer20MillisecondsAtAnyDeviceRate) {
  struct Row {
    std::uint32_t rate;
    std::size_t channels;
    audio::SampleFormat format;
  } rows[] = {
      {48000, 2, audio::SampleFormat::F32}, {44100, 1, audio::SampleFormat::F32},
      {44100, 2, audio::SampleFormat::I16}, {48000, 1, audio::SampleFormat::I32},
      {32000, 2, audio::SampleFormat::U16}, {16000, 1, audio::SampleFormat::F32},
      {96000, 6, audio::SampleFormat::F32}, {22050, 2, audio::SampleFormat::I16},
  };
  for (const Row& row : rows) {
    std::vector<std::size_t> sizes;
    audio::MicrophoneStream stream(
        [&](std::span<const std::uint8_t> packet) { sizes.push_back(packet.size()); }, row.channels,
        row.rate);
    // Each buffer holds 10 ms of frames. At 22050 Hz the division truncates to 220 frames, and 105
    // × 220 = 23100 frames is about 16762 samples at 16 kHz, still 52 whole packets.
    std::vector<float> buffer(row.rate / 100 * row.channels, 0.25f);
    // The integer buffers hold the same quarter of full scale as the float one: 2^29 of 2^31, 8192
    // of 32768, and 40960, which is 8192 above the unsigned midpoint.
    std::vector<std::int32_t> buffer32(buffer.size(), 1 << 29);
    std::vector<std::int16_t> buffer16(buffer.size(), 8192);
    std::vector<std::uint16_t> bufferu16(buffer.size(), 40960);
    // 1.05 s of sound in 10 ms buffers: 16,800 samples at 16 kHz, so 52 whole packets.
    for (int at = 0; at < 105; ++at) {
      switch (row.format) {
        case audio::SampleFormat::F32:
          audio::microphone_fill(stream, std::span<const float>(buffer));
          break;
        case audio::SampleFormat::I32:
          audio::microphone_fill(stream, std::span<const std::int32_t>(buffer32));
          break;
        case audio::SampleFormat::I16:
          audio::microphone_fill(stream, std::span<const std::int16_t>(buffer16));
          break;
        case audio::SampleFormat::U16:
          audio::microphone_fill(stream, std::span<const std::uint16_t>(bufferu16));
          break;
      }
    }
    EXPECT_EQ(sizes.size(), 52u) << row.rate << " Hz, " << row.channels << " ch";
    for (std::size_t size : sizes) EXPECT_EQ(size, audio::PACKET_BYTES);
    // Whatever is left after the last whole packet waits in pending for the next fill.
    EXPECT_LT(stream.pending.size(), audio::PACKET_SAMPLES);
  }
}

// At 16 kHz mono the samples pass unchanged, so the packets must equal those of one encoder that
// runs over the whole signal: samples collect across buffer edges and the step index carries on.
TEST(AudioMicrophonePath, PacketsContinueAcrossBufferEdges) {
  std::vector<std::vector<std::uint8_t>> sent;
  audio::MicrophoneStream stream(
      [&](std::span<const std::uint8_t> packet) { sent.emplace_back(packet.begin(), packet.end()); }, 1,
      16000);
  std::vector<float> signal(16000);
  for (std::size_t at = 0; at < signal.size(); ++at) {
    signal[at] = 0.8f * static_cast<float>(std::sin(static_cast<double>(at) * 0.05));
  }
  // Buffers of 7 ms (112 samples) end in the middle of packets.
  for (std::size_t at = 0; at < signal.size(); at += 112) {
    audio::microphone_fill(
        stream, std::span<const float>(signal).subspan(at, std::min<std::size_t>(112, signal.size() - at)));
  }

  std::uint8_t step = 0;
  std::vector<std::vector<std::uint8_t>> expected;
  std::vector<std::int16_t> block;
  // The resampler keeps the newest sample back for its next interpolation.
  for (std::size_t at = 0; at + 1 < signal.size(); ++at) {
    block.push_back(audio::to_pcm16(signal[at]));
    if (block.size() == audio::PACKET_SAMPLES) {
      expected.push_back(audio::encode_adpcm(block, step));
      block.clear();
    }
  }
  // 16000 samples minus the held-back one leave 15999, enough for 49 packets of 320 with 319 left
  // over.
  ASSERT_EQ(sent.size(), 49u);
  EXPECT_EQ(sent, expected);
  // The stream's step index must end where the reference encoder's does.
  EXPECT_EQ(stream.step_index, step);
}

TEST(AudioDeviceLists, NamesOfBothDirectionsFromAnUnnamedThread) {
  auto layer = std::make_shared<FakeLayer>();
  layer->inputs = {{"Mic A"}, {std::nullopt}, {"Mic B"}};
  layer->outputs = {{"Speakers"}};
  std::vector<std::optional<std::string>> threads_seen;
  // Records the thread name at each enumeration; both calls must see an unnamed thread.
  layer->on_enumerate = [&] { threads_seen.push_back(threads::current_name()); };
  auto lists = audio::list_devices(layer);
  // The nameless microphone is left out of the list.
  EXPECT_EQ(lists.microphones, (std::vector<std::string>{"Mic A", "Mic B"}));
  EXPECT_EQ(lists.speakers, std::vector<std::string>{"Speakers"});
  EXPECT_THAT(threads_seen, ElementsAre(std::nullopt, std::nullopt));

  layer->enumerate_error = "no audio service";
  testenv::LogCapture log;
  lists = audio::list_devices(layer);
  EXPECT_TRUE(lists.microphones.empty());
  EXPECT_TRUE(lists.speakers.empty());
  // A failed enumeration leaves both lists empty and warns once per direction.
  EXPECT_THAT(log.messages(), ElementsAre("audio: can't list microphones: no audio service",
                                          "audio: can't list speakers: no audio service"));
}

TEST(AudioDeviceFormats, ShortNamesAndWhatCanBeStreamed) {
  struct Row {
    audio::DeviceFormat format;
    const char* name;
    std::optional<audio::SampleFormat> streamed;
  } rows[] = {
      {{Kind::Float, 32}, "F32", audio::SampleFormat::F32},
      {{Kind::Signed, 32}, "I32", audio::SampleFormat::I32},
      {{Kind::Signed, 16}, "I16", audio::SampleFormat::I16},
      {{Kind::Unsigned, 16}, "U16", audio::SampleFormat::U16},
      {{Kind::Signed, 24}, "I24", std::nullopt},
      {{Kind::Float, 64}, "F64", std::nullopt},
      {{Kind::Unsigned, 8}, "U8", std::nullopt},
      {{Kind::Signed, 8}, "I8", std::nullopt},
  };
  for (const Row& row : rows) {
    // Short names are the kind letter followed by the bit count. Of the formats listed, only F32,
    // I32, I16 and U16 map to a streamed format.
    EXPECT_EQ(audio::short_name(row.format), row.name);
    EXPECT_EQ(audio::stream_format(row.format), row.streamed) << row.name;
  }
}
