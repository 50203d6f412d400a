#pragma once
// Privacy mode: black windows over every local monitor (kept out of the capture) and low-level hooks
// that swallow local mouse and keyboard input while injected input passes. Everything that needs a
// message loop lives on one "privacy" thread, started by the first request; other threads send it
// requests and wait for the reply.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "sync/channel.h"
#include "sync/guarded.h"

namespace privacy {

// Success, or the sentence that tells the viewer what failed.
using Outcome = std::expected<void, std::string>;

struct Pair {
  bool black_screen = false;
  bool block_input = false;
  bool any() const { return black_screen || block_input; }
  bool operator==(const Pair&) const = default;
};

// Asked on the "privacy" thread when a request's turn comes; false skips the request.
using StillWanted = std::function<bool()>;

struct PrivacyRequest {
  channel::Sender<Outcome> reply;
  bool black_screen = false;
  bool block_input = false;
  // None: always carried out. A lift uses it to step back for a change asked for after it.
  StillWanted still_wanted{};
};

inline constexpr std::string_view BLACK_SCREEN_FAILED =
    "The black screen needs Windows 10 version 2004 or newer.";
inline constexpr std::string_view BLOCK_INPUT_FAILED =
    "Couldn't block the mouse and keyboard on this computer.";
inline constexpr std::string_view NO_RESPONSE = "privacy mode didn't respond";
inline constexpr std::string_view THREAD_STOPPED = "privacy thread stopped";

inline constexpr std::chrono::seconds REPLY_WAIT{5};
// How long the idle thread sleeps between two pumps of its window messages.
inline constexpr std::chrono::milliseconds IDLE_PUMP{10};

// Asks for both parts and waits for the outcome. What is in force afterwards is recorded by the
// "privacy" thread itself (see state), whether or not this caller was still waiting.
Outcome set(bool black_screen, bool block_input, StillWanted still_wanted = {});
// What is in force after the last request the thread carried out, succeeded or not.
Pair state();
// Starts the thread if needed, sends one request and waits up to REPLY_WAIT for its reply.
Outcome request(bool black_screen, bool block_input, StillWanted still_wanted = {});

// The two calls that the sessions and the watchdog make: the process's "privacy" thread in the
// product; tests bring a thread of their own over made-up switches.
struct Controls {
  std::function<Outcome(bool black_screen, bool block_input, StillWanted still_wanted)> set = privacy::set;
  std::function<Pair()> state = privacy::state;
};
// Once per process: the request channel and the "privacy" thread; a thread that cannot start is
// ignored (every request then fails).
void start_thread_once();

// The sending half of request, for any queue: sends under the sender's lock, then waits (without it)
// up to wait. A late reply is dropped with its channel.
Outcome request_through(Guarded<channel::Sender<PrivacyRequest>>& sender, bool black_screen, bool block_input,
                        std::chrono::milliseconds wait, StillWanted still_wanted = {});

// The two parts as the platform switches them, owned by the "privacy" thread.
class Switches {
 public:
  virtual ~Switches() = default;
  virtual Outcome black_screen(bool on) = 0;
  virtual Outcome block_input(bool on) = 0;
  // What is really on now: black windows exist, hooks are installed.
  virtual Pair in_force() const = 0;
};

// Carries out one request: the black-screen part, then the input part; records what is in force in
// applied, then replies (the black-screen failure wins when both fail; a gone caller is ignored).
// A request that is no longer wanted switches nothing and is answered as a success.
void serve(PrivacyRequest request, Switches& switches, Guarded<Pair>& applied);
// Serves requests in arrival order; between them, pumps and sleeps IDLE_PUMP. Returns when every
// sender is gone (never in the product: the process keeps one).
void thread_loop(channel::Receiver<PrivacyRequest>& requests, Switches& switches, Guarded<Pair>& applied,
                 const std::function<void()>& pump);
// The body of the "privacy" thread (platform file): the platform's switches over thread_loop,
// recording into the process's applied pair.
void thread_body(channel::Receiver<PrivacyRequest> requests);
// The process's applied pair, for thread_body.
Guarded<Pair>& applied_pair();

}  // namespace privacy
