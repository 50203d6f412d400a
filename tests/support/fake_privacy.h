#pragma once
// Privacy mode without a desktop: switches that keep their state as the real ones do, and a
// "privacy" thread of the test's own over them, reached through privacy::Controls as the sessions
// and the watchdog reach the product's.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "privacy/privacy.h"

namespace fake_privacy {

inline constexpr std::string_view LIFT_FAILED = "the part would not switch off";

// A part that fails to switch on leaves nothing of itself on. Safe from any thread.
class Switches final : public privacy::Switches {
 public:
  privacy::Outcome black_screen(bool wanted) override;
  privacy::Outcome block_input(bool wanted) override;
  privacy::Pair in_force() const override;

  void set_on(privacy::Pair on);
  void set_failing(bool black, bool input);
  // A part that is on stays on when asked to switch off, with LIFT_FAILED.
  void set_lift_failing(bool failing);
  // How many requests reached the switches (a skipped one does not).
  int requests() const;
  // Keeps the thread busy inside its next request until release().
  void hold();
  void release();

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  privacy::Pair on_;
  bool black_fails_ = false;
  bool input_fails_ = false;
  bool lift_fails_ = false;
  bool held_ = false;
  int requests_ = 0;
};

// privacy::thread_loop on its own queue over Switches; ends (and lets a held request go) with the
// object.
class Thread {
 public:
  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // A caller waits up to `wait` for each reply.
  privacy::Controls controls(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // What the thread last recorded as in force.
  privacy::Pair applied();
  // Waits (up to 10 s) until the record shows `pair`.
  bool applied_becomes(privacy::Pair pair);

  Switches switches;
  Guarded<channel::Sender<privacy::PrivacyRequest>> requests;

 private:
  Guarded<privacy::Pair> applied_;
  std::thread thread_;
};

}  // namespace fake_privacy
