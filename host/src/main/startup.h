#pragma once
// What a host process runs besides its window or its IPC server: the settings, the audio engine,
// the shared state, and the threads that keep them going.
#include <memory>
#include <stop_token>

#include "audio/audio_engine.h"
#include "settings/config.h"
#include "state/state.h"

namespace main {

// The text the window shows when the last run did not survive opening that device kind.
std::string crash_marker_notice(const std::string& kind);
// Switches off the device kind named by the crash marker: only "microphone" means the microphone.
void switch_off_after_crash(AudioWanted& wanted, const std::string& kind);

// What the normal start made: the shared state, and the stop of its rendezvous connection.
struct Engine {
  std::shared_ptr<session::HostState> state;
  std::stop_source connection;
};

// The normal start after the log is open, up to the threads: settings, audio, the shared state,
// the two audio threads, the rendezvous connection and the privacy watchdog. A thread that cannot
// be started is a fatal failure.
Engine start_engine(std::shared_ptr<audio::DeviceLayer> devices = audio::system_devices());

// Before a relaunched copy of the program becomes the host with this ID: the connection to the
// rendezvous server ends for good, every viewer's session is ended (their Disconnect sent) and no
// viewer is admitted any more.
void hand_over(Engine& engine);

}  // namespace main
