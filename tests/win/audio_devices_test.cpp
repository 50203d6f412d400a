// The engine over the real Windows audio layer. Under wine, scripts/test.sh runs these against a
// user-space PulseAudio server (a null sink and a null source), and the NoSoundServer group once
// more with no server at all.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <variant>

#include "audio/audio_engine.h"
#include "audio/devices_win.h"
#include "fake_audio.h"
#include "log_capture.h"
#include "platform/env.h"
#include "testenv.h"

using fakeaudio::wait_until;
using fakeaudio::wanted;
using testing::AnyOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using namespace std::chrono_literals;

namespace {

// The system's layer, passed through: the layers below change only what they override.
class SystemLayer : public audio::DeviceLayer {
 public:
  // Each override forwards unchanged to the layer in real_, so a subclass overrides only the call
  // it changes and inherits the rest as the system gives it.
  std::expected<std::vector<audio::Device>, std::string> devices(audio::Direction direction) override {
    return real_->devices(direction);
  }
  std::optional<audio::Device> default_device(audio::Direction direction) override {
    return real_->default_device(direction);
  }
  std::expected<audio::DeviceConfig, std::string> default_config(const audio::Device& device) override {
    return real_->default_config(device);
  }
  std::expected<audio::StreamPtr, std::string> build_input_stream(
      const audio::Device& device, const audio::StreamConfig& config, audio::InputCallback on_data,
      audio::StreamErrorCallback on_error) override {
    return real_->build_input_stream(device, config, std::move(on_data), std::move(on_error));
  }
  std::expected<audio::StreamPtr, std::string> build_output_stream(
      const audio::Device& device, const audio::StreamConfig& config, audio::OutputCallback on_data,
      audio::StreamErrorCallback on_error) override {
    return real_->build_output_stream(device, config, std::move(on_data), std::move(on_error));
  }

 private:
  // Taken from audio::system_devices() when the wrapper is constructed and held shared, so the
  // system layer lives at least as long as this wrapper.
  std::shared_ptr<audio::DeviceLayer> real_ = audio::system_devices();
};

// The real layer, with an enumeration that waits until the test lets it go: a device that does
// not answer in time.
class StalledLayer final : public SystemLayer {
 public:
  // The flag is cleared under the mutex before notifying, so a waiter that checks its predicate
  // cannot miss the change. Nothing sets it again, so after one release every later enumeration
  // passes straight through.
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Every enumeration blocks until release; the predicate guards against spurious wakeups, and the
  // lock is dropped before the real enumeration so the mutex is not held during it.
  std::expected<std::vector<audio::Device>, std::string> devices(audio::Direction direction) override {
    {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [&] { return !held_; });
    }
    return SystemLayer::devices(direction);
  }
  std::expected<audio::StreamPtr, std::string> build_input_stream(
      const audio::Device& device, const audio::StreamConfig& config, audio::InputCallback on_data,
      audio::StreamErrorCallback on_error) override {
    // Counts every stream build that reaches the real layer; the stalled-start test expects
    // exactly one.
    ++built;
    return SystemLayer::build_input_stream(device, config, std::move(on_data), std::move(on_error));
  }
  // Atomic because it is incremented by whichever thread builds the stream and read from the
  // test's thread.
  std::atomic<int> built{0};

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  // Starts true, so enumeration stalls from construction until release is called.
  bool held_ = true;
};

// The real layer, with a microphone that gives the engine only its first seconds of samples: the
// packets then follow from the device's own clock, however late the machine lets them through.
class FirstSecondsLayer final : public SystemLayer {
 public:
  explicit FirstSecondsLayer(std::chrono::seconds seconds) : seconds_(seconds) {}
  std::expected<audio::StreamPtr, std::string> build_input_stream(
      const audio::Device& device, const audio::StreamConfig& config, audio::InputCallback on_data,
      audio::StreamErrorCallback on_error) override {
    // The limit is the wanted seconds in frames at the rate the engine asks for: 48000 Hz for 3 s
    // gives 144000 frames.
    rate_ = config.sample_rate;
    limit_ = std::uint64_t{config.sample_rate} * static_cast<std::uint64_t>(seconds_.count());
    // Channels is clamped to at least one so the frame count never divides by zero. The callback
    // captures this, so the layer must outlive the stream.
    auto passing = [this, channels = std::max<std::size_t>(config.channels, 1),
                    on_data = std::move(on_data)](audio::InputBuffer buffer) {
      // Once the limit is reached, later buffers are dropped before the engine sees them, so
      // packets come only from the first seconds of the device's clock.
      if (frames_ >= limit_) return;
      // The buffer reaches the engine before it is counted, so all_passed turns true only after
      // the engine had every frame. Interleaved samples divided by channels gives frames, for
      // example 960 stereo samples add 480, whichever sample type the variant holds; the last
      // buffer can carry the count a little past the limit.
      on_data(buffer);
      // Counted once the engine has made its packets of them.
      frames_ += std::visit([](auto samples) { return samples.size(); }, buffer) / channels;
    };
    return SystemLayer::build_input_stream(device, config, std::move(passing), std::move(on_error));
  }
  // Requires limit_ above zero so it stays false before any input stream was built, when both
  // counts are still zero.
  bool all_passed() const { return limit_ > 0 && frames_ >= limit_; }
  // The device's time that the engine got.
  double seconds_passed() const { return rate_ > 0 ? static_cast<double>(frames_) / rate_ : 0.0; }

 private:
  std::chrono::seconds seconds_;
  // Atomic because the stream's callback updates frames_ while the test polls all_passed and
  // seconds_passed from its own thread.
  std::atomic<std::uint32_t> rate_{0};
  std::atomic<std::uint64_t> limit_{0};
  std::atomic<std::uint64_t> frames_{0};
};

// Each test gets a fresh data folder, published through QUORVANE_DATA_DIR for its lifetime, and a
// packet log that counts what the engine sends.
class SoundServer : public testing::Test {
 protected:
  void SetUp() override {
    // Skipped rather than failed: these tests need a running sound server.
    if (!env::get("PULSE_SERVER")) GTEST_SKIP() << "no sound server: scripts/test.sh starts one";
  }

  // Defaults to the real system layer; tests pass a wrapper layer to stall or limit a device. The
  // counting packet log is the engine's sink, so packets->count() is the number of packets it
  // produced.
  audio::AudioEngine make_engine(std::shared_ptr<audio::DeviceLayer> layer = audio::system_devices()) {
    return audio::new_engine("host", fakeaudio::PacketLog::counting(packets), std::move(layer));
  }

  testenv::TempFolder data;
  // Declared after data so the folder exists when its path is read, and destroyed before the
  // folder goes.
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  std::shared_ptr<fakeaudio::PacketLog> packets = std::make_shared<fakeaudio::PacketLog>();
};

}  // namespace

TEST_F(SoundServer, DevicesAsThePulseAudioServerOffersThem) {
  auto lists = audio::list_devices();
  EXPECT_THAT(lists.microphones, Contains("Null Input"));
  EXPECT_THAT(lists.speakers, Contains("Null Output"));
}

// Packets follow the device's own clock: 3 s of its samples give 150 packets (what the resampler
// and the packet being filled hold back is less than one).
TEST_F(SoundServer, TheMicrophoneSendsOnePacketPer20Milliseconds) {
  // Only 3 s of the device's samples reach the engine, so the expected count depends on the device
  // clock, not on wall time.
  auto layer = std::make_shared<FirstSecondsLayer>(3s);
  auto engine = make_engine(layer);
  testenv::LogCapture log;
  audio::apply_settings(engine, wanted(true, false));
  ASSERT_EQ(engine.error, std::nullopt);
  ASSERT_TRUE(engine.microphone.has_value());
  // Allows up to 60 s for the 3 s of samples on a slow machine; on failure it prints how far the
  // device got.
  ASSERT_TRUE(wait_until([&] { return layer->all_passed(); }, 60s)) << layer->seconds_passed() << " s passed";
  // Stopping the microphone before counting keeps later packets out of the count.
  audio::apply_settings(engine, wanted(false, false));

  const double seconds = layer->seconds_passed();
  const std::size_t counted = packets->count();
  std::cout << counted << " packets for " << seconds << " s of the device's samples\n";
  // One packet per 20 ms is 50 per second: at 3.0 s that is 150, with a margin of two for the
  // held-back partial packet and resampler samples.
  EXPECT_NEAR(static_cast<double>(counted), seconds * 50.0, 2.0) << counted << " packets for " << seconds << " s";
  EXPECT_EQ(packets->odd_sizes(), 0u);
  bool rate_logged = false;
  for (const auto& line : log.lines()) {
    // The start line's rate is printed for the run's output rather than checked exactly.
    if (line.message.starts_with("audio: microphone '") &&
        line.message.find(" started (") != std::string::npos) {
      rate_logged = true;
      std::cout << line.message << "\n";
    }
  }
  EXPECT_TRUE(rate_logged);
  EXPECT_THAT(log.messages(), Contains("audio: microphone stopped"));
}

TEST_F(SoundServer, TheSameWantedStateTwiceDoesNothingTheSecondTime) {
  auto engine = make_engine();
  audio::apply_settings(engine, wanted(true, true));
  ASSERT_EQ(engine.error, std::nullopt);
  testenv::LogCapture log;
  // An identical wanted state must log nothing and keep both streams open.
  audio::apply_settings(engine, wanted(true, true));
  EXPECT_THAT(log.messages(), ElementsAre());
  EXPECT_EQ(engine.error, std::nullopt);
  EXPECT_TRUE(engine.microphone.has_value());
  EXPECT_TRUE(engine.speaker.has_value());
}

TEST_F(SoundServer, AMissingNameOpensTheDefaultAfterAWarning) {
  auto engine = make_engine();
  testenv::LogCapture log;
  // An unknown name falls back to the default device with a warning, and no error is set.
  audio::apply_settings(engine, wanted(true, false, "Microphone that is not there"));
  EXPECT_EQ(engine.error, std::nullopt);
  EXPECT_TRUE(engine.microphone.has_value());
  auto messages = log.messages();
  EXPECT_THAT(messages,
              Contains("audio: device 'Microphone that is not there' not found, using the default"));
  // Read straight from the system layer, so the found line is compared against the actual default
  // input.
  auto default_name = audio::system_devices()->default_device(audio::Direction::Input);
  ASSERT_TRUE(default_name.has_value());
  EXPECT_THAT(messages,
              Contains("audio: microphone device found: '" + default_name->name.value_or("") + "'"));
}

TEST_F(SoundServer, DevicesChosenByName) {
  struct Row {
    AudioWanted wanted;
    const char* found;
  } rows[] = {
      {wanted(false, true, std::nullopt, "Null Output"), "audio: speaker device found: 'Null Output'"},
      {wanted(true, false, "Null Input"), "audio: microphone device found: 'Null Input'"},
      {wanted(true, false, "Monitor of Null Output"),
       "audio: microphone device found: 'Monitor of Null Output'"},
  };
  // Each row gets its own engine and log capture, so no row sees an earlier row's devices or
  // messages; a monitor source is accepted as a microphone by its name.
  for (const Row& row : rows) {
    auto engine = make_engine();
    testenv::LogCapture log;
    audio::apply_settings(engine, row.wanted);
    EXPECT_EQ(engine.error, std::nullopt);
    EXPECT_THAT(log.messages(), Contains(row.found));
    EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("not found, using the default"))));
  }
}

TEST_F(SoundServer, SwitchingTheMicrophoneAndChangingTheSpeaker) {
  auto engine = make_engine();
  audio::apply_settings(engine, wanted(true, true));
  ASSERT_EQ(engine.error, std::nullopt);
  {
    testenv::LogCapture log;
    audio::apply_settings(engine, wanted(false, true));
    // Turning only the microphone off logs exactly one message and leaves the speaker running.
    EXPECT_THAT(log.messages(), ElementsAre("audio: microphone stopped"));
    EXPECT_TRUE(engine.speaker.has_value());
  }
  {
    testenv::LogCapture log;
    audio::apply_settings(engine, wanted(true, true));
    EXPECT_THAT(log.messages(), Contains("audio: audio-in: running"));
    EXPECT_TRUE(engine.microphone.has_value());
  }
  // Voice queued for the old speaker is dropped with it; the new one starts in the same call.
  std::vector<std::int16_t> tone(audio::PACKET_SAMPLES, 1000);
  std::uint8_t step = 0;
  // Four packets from source 1 are queued on the current speaker; step is shared across the four
  // encodes.
  for (int at = 0; at < 4; ++at) audio::play_packet(engine, 1, audio::encode_adpcm(tone, step));
  testenv::LogCapture log;
  audio::apply_settings(engine, wanted(true, true, std::nullopt, "Null Output"));
  auto messages = log.messages();
  // Naming a new speaker stops the old one before opening the named one, in that order, and the
  // mixer's sources are emptied so the queued voice is not played on the new device.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "audio: speaker stopped");
  EXPECT_EQ(messages[1], "audio: opening speaker (Null Output)");
  EXPECT_THAT(messages, Contains("audio: audio-out: running"));
  EXPECT_TRUE(engine.mixer->sources.lock()->empty());
}

// The speaker's stream takes the mixer's samples at the device's pace.
TEST_F(SoundServer, TheSpeakerDrainsTheMixer) {
  auto engine = make_engine();
  audio::apply_settings(engine, wanted(false, true, std::nullopt, "Null Output"));
  ASSERT_EQ(engine.error, std::nullopt);
  std::vector<std::int16_t> tone(audio::PACKET_SAMPLES, 1000);
  std::uint8_t step = 0;
  // Ten packets are queued; within 3 s the stream must consume them, leaving source 1 registered
  // but with no samples.
  for (int at = 0; at < 10; ++at) audio::play_packet(engine, 1, audio::encode_adpcm(tone, step));
  EXPECT_TRUE(wait_until(
      [&] {
        auto sources = engine.mixer->sources.lock();
        return sources->count(1) == 1 && sources->at(1).samples.empty();
      },
      3s));
}

// The device answers only after the engine stopped waiting (5 s in the product, shortened here): the
// start fails, the marker goes, and the late thread closes the real microphone it opened without
// sending anything.
TEST_F(SoundServer, AStartWithoutReportIn5SecondsIsGivenUp) {
  auto layer = std::make_shared<StalledLayer>();
  auto engine = make_engine(layer);
  // Shortened to 300 ms; StalledLayer holds enumeration, so the start cannot report in time.
  engine.start_wait = 300ms;
  testenv::LogCapture log;
  audio::apply_settings(engine, wanted(true, false));
  // A start given up sets the error, leaves no microphone and removes the starting marker from the
  // data folder.
  EXPECT_EQ(engine.error, "Microphone: audio device didn't start");
  EXPECT_FALSE(engine.microphone.has_value());
  EXPECT_FALSE(std::filesystem::exists(data.path() / "host-audio-starting.txt"));

  layer->release();
  // Waits for the layer's use count to fall to two; the failure message reads a higher count as
  // the late thread still running.
  ASSERT_TRUE(wait_until([&] { return layer.use_count() == 2; })) << "the late thread keeps running";
  // Exactly one stream was built: the one the late thread opened after release and then closed.
  EXPECT_EQ(layer->built.load(), 1);
  // The pause gives a stream that wrongly kept running time to send, so a count of zero shows
  // nothing was sent.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(packets->count(), 0u);
  EXPECT_THAT(log.messages(), Contains("audio: audio-in: started too late, closing it"));
}

// Each row is a 48 kHz stereo format; the test expects either its short name or the unknown-format
// error text.
TEST(WaveFormat, MixFormatsAsDeviceFormats) {
  struct Row {
    WORD tag;
    WORD bits;
    GUID subformat;  // for WAVE_FORMAT_EXTENSIBLE
    std::optional<std::string> name;
  } rows[] = {
      {WAVE_FORMAT_PCM, 16, {}, "I16"},
      {WAVE_FORMAT_PCM, 8, {}, "U8"},
      {WAVE_FORMAT_PCM, 24, {}, "I24"},
      {WAVE_FORMAT_IEEE_FLOAT, 32, {}, "F32"},
      {WAVE_FORMAT_IEEE_FLOAT, 64, {}, "F64"},
      {WAVE_FORMAT_EXTENSIBLE, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, "F32"},
      {WAVE_FORMAT_EXTENSIBLE, 32, KSDATAFORMAT_SUBTYPE_PCM, "I32"},
      {WAVE_FORMAT_EXTENSIBLE, 24, KSDATAFORMAT_SUBTYPE_PCM, "I24"},
      {WAVE_FORMAT_EXTENSIBLE, 8, KSDATAFORMAT_SUBTYPE_RAW8, std::nullopt},
      {0x55, 16, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = row.tag;
    wave.Format.nChannels = 2;
    wave.Format.nSamplesPerSec = 48000;
    wave.Format.wBitsPerSample = row.bits;
    if (row.tag == WAVE_FORMAT_EXTENSIBLE) {
      // cbSize covers the extension, so the extensible fields are read.
      wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
      // A 32-bit container with 24 valid bits must still read as I32 or F32, as the rows show.
      wave.Samples.wValidBitsPerSample = row.bits == 32 ? 24 : row.bits;
      wave.SubFormat = row.subformat;
    }
    auto format = audio::format_of(wave.Format);
    if (row.name) {
      ASSERT_TRUE(format.has_value()) << *row.name << ": " << format.error();
      EXPECT_EQ(audio::short_name(*format), *row.name);
    } else {
      // The RAW8 subformat and the unlisted tag both give an error naming the format tag.
      ASSERT_FALSE(format.has_value());
      EXPECT_THAT(format.error(), StartsWith("the device's sample format is unknown (format tag "));
    }
  }
}

// Run with PULSE_SERVER pointing nowhere (and after the server stopped).
TEST(NoSoundServer, StartsFailWithTheAudioSystemsWords) {
  testenv::TempFolder data;
  testenv::ScopedVar data_dir("QUORVANE_DATA_DIR", data.utf8());
  // Uses the default system layer and a sink that discards every packet.
  auto engine = audio::new_engine("host", [](std::span<const std::uint8_t>) {});
  testenv::LogCapture log;
  audio::apply_settings(engine, wanted(true, false));
  std::cout << "microphone: " << engine.error.value_or("(none)") << "\n";
  // Either text is accepted, since which one appears depends on how the audio system answers
  // without a server.
  EXPECT_THAT(engine.error, testing::Optional(AnyOf(
                                "Microphone: this computer has no microphone",
                                StartsWith("Microphone: this computer's audio system isn't available ("))));
  // Turns the microphone off and the speaker on, so the error now describes the speaker.
  audio::apply_settings(engine, wanted(false, true));
  std::cout << "speaker: " << engine.error.value_or("(none)") << "\n";
  EXPECT_THAT(engine.error, testing::Optional(AnyOf(
                                "Speaker: this computer has no speaker",
                                StartsWith("Speaker: this computer's audio system isn't available ("))));
  EXPECT_FALSE(engine.microphone.has_value());
  EXPECT_FALSE(engine.speaker.has_value());
  EXPECT_FALSE(std::filesystem::exists(data.path() / "host-audio-starting.txt"));

  auto lists = audio::list_devices();
  // Without a server, both lists come back empty.
  EXPECT_THAT(lists.microphones, ElementsAre());
  EXPECT_THAT(lists.speakers, ElementsAre());
}
