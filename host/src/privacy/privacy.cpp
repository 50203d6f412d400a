#include "privacy/privacy.h"

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/threads.h"

namespace privacy {

namespace {
// Empty (every send fails) until the thread has been started.
Guarded<channel::Sender<PrivacyRequest>> g_requests;
Guarded<Pair> g_applied;
}  // namespace

Guarded<Pair>& applied_pair() { return g_applied; }

// The thread records what is in force after every request it carries out, so there is nothing left
// for the caller to store: storing here on success could overwrite a later request's record.
Outcome set(bool black_screen, bool block_input, StillWanted still_wanted) {
  return request(black_screen, block_input, std::move(still_wanted));
}

Pair state() { return *g_applied.lock(); }

Outcome request(bool black_screen, bool block_input, StillWanted still_wanted) {
  start_thread_once();
  return request_through(g_requests, black_screen, block_input, REPLY_WAIT, std::move(still_wanted));
}

void start_thread_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto [sender, receiver] = channel::make<PrivacyRequest>();
    *g_requests.lock() = std::move(sender);
    // std::function needs a copyable callable; the receiver is shared with it alone.
    auto owned = std::make_shared<channel::Receiver<PrivacyRequest>>(std::move(receiver));
    auto thread = threads::spawn("privacy", [owned] { thread_body(std::move(*owned)); });
    // Without the thread the receiver is gone, so every request fails with THREAD_STOPPED.
    if (thread) thread->detach();
  });
}

Outcome request_through(Guarded<channel::Sender<PrivacyRequest>>& sender, bool black_screen, bool block_input,
                        std::chrono::milliseconds wait, StillWanted still_wanted) {
  auto [reply, answer] = channel::make<Outcome>();
  bool sent = sender.lock()->send(
      PrivacyRequest{std::move(reply), black_screen, block_input, std::move(still_wanted)});
  if (!sent) return std::unexpected(std::string(THREAD_STOPPED));
  // A reply channel closed without an answer counts as no reply.
  auto outcome = answer.recv_for(wait);
  if (!outcome) return std::unexpected(std::string(NO_RESPONSE));
  return std::move(*outcome);
}

void serve(PrivacyRequest request, Switches& switches, Guarded<Pair>& applied) {
  if (request.still_wanted && !request.still_wanted()) {
    request.reply.send(Outcome{});
    return;
  }
  Outcome black = switches.black_screen(request.black_screen);
  Outcome input = switches.block_input(request.block_input);
  // Recorded before replying, so a caller that got its answer sees it in state(); recorded even for
  // a partial failure, so whatever is on can always be found and lifted.
  *applied.lock() = switches.in_force();
  request.reply.send(black ? std::move(input) : std::move(black));
}

void thread_loop(channel::Receiver<PrivacyRequest>& requests, Switches& switches, Guarded<Pair>& applied,
                 const std::function<void()>& pump) {
  for (;;) {
    auto next = requests.try_recv();
    if (next) {
      serve(std::move(*next), switches, applied);
      continue;
    }
    if (next.error() == channel::RecvError::Closed) return;
    pump();
    std::this_thread::sleep_for(IDLE_PUMP);
  }
}

}  // namespace privacy
