#include "fake_privacy.h"

#include <utility>

#include "testenv.h"

namespace fake_privacy {

privacy::Outcome Switches::black_screen(bool wanted) {
  std::unique_lock lock(mutex_);
  ++requests_;
  released_.wait(lock, [&] { return !held_; });
  if (wanted && !on_.black_screen && black_fails_)
    return std::unexpected(std::string(privacy::BLACK_SCREEN_FAILED));
  if (!wanted && on_.black_screen && lift_fails_) return std::unexpected(std::string(LIFT_FAILED));
  on_.black_screen = wanted;
  return {};
}

privacy::Outcome Switches::block_input(bool wanted) {
  std::lock_guard lock(mutex_);
  if (wanted && !on_.block_input && input_fails_)
    return std::unexpected(std::string(privacy::BLOCK_INPUT_FAILED));
  if (!wanted && on_.block_input && lift_fails_) return std::unexpected(std::string(LIFT_FAILED));
  on_.block_input = wanted;
  return {};
}

privacy::Pair Switches::in_force() const {
  std::lock_guard lock(mutex_);
  return on_;
}

void Switches::set_on(privacy::Pair on) {
  std::lock_guard lock(mutex_);
  on_ = on;
}

void Switches::set_failing(bool black, bool input) {
  std::lock_guard lock(mutex_);
  black_fails_ = black;
  input_fails_ = input;
}

void Switches::set_lift_failing(bool failing) {
  std::lock_guard lock(mutex_);
  lift_fails_ = failing;
}

int Switches::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Switches::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void Switches::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

Thread::Thread() {
  auto [sender, receiver] = channel::make<privacy::PrivacyRequest>();
  *requests.lock() = std::move(sender);
  thread_ = std::thread([this, receiver = std::move(receiver)]() mutable {
    privacy::thread_loop(receiver, switches, applied_, [] {});
  });
}

Thread::~Thread() {
  switches.release();
  *requests.lock() = {};  // the last sender goes: the loop ends
  thread_.join();
}

privacy::Controls Thread::controls(std::chrono::milliseconds wait) {
  return privacy::Controls{[this, wait](bool black, bool block, privacy::StillWanted still_wanted) {
                             return privacy::request_through(requests, black, block, wait,
                                                             std::move(still_wanted));
                           },
                           [this] { return applied(); }};
}

privacy::Pair Thread::applied() { return *applied_.lock(); }

bool Thread::applied_becomes(privacy::Pair pair) {
  return testenv::eventually([&] { return applied() == pair; }, std::chrono::seconds(10));
}

}  // namespace fake_privacy
