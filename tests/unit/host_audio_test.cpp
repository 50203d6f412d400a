// The host's voice threads: microphone packets reach every viewer as source 0, the devices follow the
// wanted settings only while a viewer is connected and a device of the kind was found, and the
// user's choices are saved.
#include "audio/host_audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "settings/config.h"
#include "fake_audio.h"
#include "testenv.h"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Each test gets a fresh temporary data folder and a fake audio layer with one input and one
// output. It also gets a host engine on that layer and a host state that wants both the microphone
// and the speaker on. Members initialize in declaration order: layer must come before engine, and
// engine before state, because state takes engine.first by move.
class HostAudio : public testing::Test {
 protected:
  testenv::TempFolder data;
  // Points the data directory at the temporary folder, so anything saved during the test lands
  // there and vanishes with it.
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  std::shared_ptr<fakeaudio::FakeLayer> layer = [] {
    auto fake = std::make_shared<fakeaudio::FakeLayer>();
    fake->inputs = {fakeaudio::FakeDevice{"Microphone"}};
    fake->outputs = {fakeaudio::FakeDevice{"Speakers"}};
    return fake;
  }();
  // The engine and the receiving end of its packet channel; the receiver stays here until the
  // relay test moves it into relay_thread.
  std::pair<audio::AudioEngine, channel::Receiver<audio::Packet>> engine = audio::make_host_engine(layer);
  std::shared_ptr<session::HostState> state = session::new_state({"123456789",
                                                                  "127.0.0.1:21116",
                                                                  AudioWanted{true, true, {}, {}},
                                                                  std::move(engine.first),
                                                                  {"Microphone"},
                                                                  {"Speakers"},
                                                                  {},
                                                                  {}});

  // Registers a viewer named Ann with no socket and hands back its main queue; the returned id is
  // dropped, and the viewer stays registered.
  channel::Receiver<Message> join() {
    auto [outbox, queues] = conn::make_queues();
    (void)hub::join(state->viewer_hub, std::move(outbox), "Ann", "10.0.0.1", nullptr);
    return std::move(queues.main);
  }
  // Reads, under the engine's lock, whether a microphone stream is open; speaker_runs does the
  // same for the output.
  bool mic_runs() { return state->audio_engine.lock()->microphone.has_value(); }
  bool speaker_runs() { return state->audio_engine.lock()->speaker.has_value(); }
};

TEST_F(HostAudio, DevicesRunOnlyWhileAViewerIsConnected) {
  CaptureStderr();
  // No viewer is connected yet, so the supervisor must leave both devices closed although both are
  // wanted.
  audio::supervise_once(*state);
  EXPECT_FALSE(mic_runs());
  EXPECT_FALSE(speaker_runs());
  // Kept alive for the rest of the test so the registry keeps counting one viewer.
  auto viewer = join();
  audio::supervise_once(*state);
  EXPECT_TRUE(mic_runs());
  EXPECT_TRUE(speaker_runs());
  // The wanted settings themselves are never changed by the forced stop.
  EXPECT_EQ(*state->audio_wanted.lock(), (AudioWanted{true, true, {}, {}}));
  // Disconnects the viewer; stderr was captured only to keep the supervisor's log out of the test
  // output.
  hub::kick_all(state->viewer_hub);
  GetCapturedStderr();
}

TEST_F(HostAudio, AKindWithoutDevicesAtStartIsNeverOpened) {
  // Same wishes as the fixture, but the output device list is empty, so only the microphone may be
  // opened.
  auto no_speakers = session::new_state({"123456789",
                                         "a",
                                         AudioWanted{true, true, {}, {}},
                                         audio::make_host_engine(layer).first,
                                         {"Microphone"},
                                         {},
                                         {},
                                         {}});
  // One joined viewer is enough for the supervisor to open what it can.
  auto [outbox, queues] = conn::make_queues();
  (void)hub::join(no_speakers->viewer_hub, std::move(outbox), "Ann", "10.0.0.1", nullptr);
  CaptureStderr();
  audio::supervise_once(*no_speakers);
  GetCapturedStderr();
  EXPECT_TRUE(no_speakers->audio_engine.lock()->microphone.has_value());
  EXPECT_FALSE(no_speakers->audio_engine.lock()->speaker.has_value());
}

TEST_F(HostAudio, MicrophonePacketsReachEveryViewerAsTheHostsOwn) {
  auto first = join();
  auto second = join();
  // Drains the control-state messages from joining, so the next message on each queue must be the
  // relayed audio.
  while (first.try_recv()) {
  }
  while (second.try_recv()) {
  }
  // Moved out of the fixture so the relay thread owns the only receiver.
  auto packets = std::move(engine.second);
  std::thread relay([&] { audio::relay_thread(*state, std::move(packets)); });
  const std::vector<std::uint8_t> packet(audio::PACKET_BYTES, 7);
  // Feeds one packet as if the microphone had produced it; relay_thread must fan it out to both
  // viewers.
  state->audio_engine.lock()->on_packet(packet);
  for (auto* viewer : {&first, &second}) {
    // Waits at most two seconds, so a lost packet fails the test instead of hanging it.
    auto got = viewer->recv_for(2s);
    ASSERT_TRUE(got.has_value());
    auto* audio = std::get_if<Message::Audio>(&got->value);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->source, 0u);
    EXPECT_EQ(audio->data, packet);
  }
  // Dropping the engine drops the last sending end: the relay ends.
  *state->audio_engine.lock() = audio::AudioEngine{};
  // Returns only because the relay's channel closed once the engine was replaced.
  relay.join();
}

TEST_F(HostAudio, SavingStoresTheFourChoicesAndAFailedSaveIsOnlyLogged) {
  // Mic on, speaker off, a named input and no output choice; all four must read back from
  // host.json in the data folder.
  audio::save_settings(AudioWanted{true, false, "Microphone", std::nullopt});
  Config saved = config::load("host.json");
  EXPECT_TRUE(saved.mic_on);
  EXPECT_FALSE(saved.speaker_on);
  EXPECT_EQ(saved.audio_input, "Microphone");
  EXPECT_EQ(saved.audio_output, std::nullopt);

  // A data folder that cannot be made: its parent is a file.
  testenv::write_bytes(data.path() / "not-a-folder", "x");
  // The data directory now lies under a plain file, so creating it and saving must fail.
  testenv::ScopedVar unusable{"QUORVANE_DATA_DIR", testenv::utf8(data.path() / "not-a-folder" / "data")};
  CaptureStderr();
  audio::save_settings(AudioWanted{false, true, std::nullopt, std::nullopt});
  // The failure must only reach the log: save_settings must not throw, or the test would end with
  // an error.
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("couldn't save audio settings: "));
}

}  // namespace
