#pragma once
// What a host process runs besides its window or its IPC server: the settings, the audio engine,
// the shared state, and the threads that keep them going.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

#include "audio/audio_engine.h"
#include "hub/hub.h"
#include "input/input.h"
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

// How long the process waits for its sessions to end before it ends or hands over: a viewer is cut
// hub::CLOSE_DELAY after its Disconnect, and its session then lets go of its input and joins its
// threads. A session stuck beyond it must not hold the closed window's process up.
inline constexpr std::chrono::seconds END_SESSIONS_WAIT{3};

using MakeInjector = std::function<Result<std::unique_ptr<input::Injector>>()>;

// Ends this host's work with viewers for good, as "End all" ends the sessions: the connection to the
// rendezvous server ends (the server lets the ID go), the registry closes (every viewer gets its
// Disconnect, a viewer still in its handshake is refused with the closing's text) and the sessions
// end in order. Waits until every session has finished its end, or until the deadline; what a
// session still running then holds down is let go through an injector of make_injector. Returns
// the number of sessions that had not ended.
std::size_t end_sessions(Engine& engine, const hub::Closing& closing,
                         std::chrono::steady_clock::time_point deadline,
                         const MakeInjector& make_injector = input::make_injector);

// Before a relaunched copy of the program becomes the host with this ID: end_sessions, so the copy
// is the only host with this ID and no viewer is admitted here any more.
void hand_over(Engine& engine);

// The window has closed and the process ends next: end_sessions.
void window_closed(Engine& engine);

}  // namespace main
