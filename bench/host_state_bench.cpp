// Building the window's view (nine state locks held at once) from a state with five viewers and
// 1,000 chat lines: alone, and while five encoder-like threads and five session-like threads run
// state operations. Anchor: the same view built while nothing else runs, in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "backend/backend.h"
#include "ratio_reporter.h"
#include "state/operations.h"
#include "state/state.h"

namespace {

struct Busy {
  std::shared_ptr<session::HostState> state;
  std::vector<std::uint32_t> viewers;
  std::vector<channel::Receiver<Message>> queues;

  Busy()
      : state(
            session::new_state({"123456789", "127.0.0.1:21116", {}, {}, {"Microphone"}, {"Speakers"}, {}, {}})) {
    for (int i = 0; i < 5; ++i) {
      auto [outbox, receivers] = conn::make_queues();
      viewers.push_back(
          *hub::join(state->viewer_hub, std::move(outbox), "Supporter", "203.0.113.1", nullptr));
      queues.push_back(std::move(receivers.main));
    }
    for (int i = 0; i < 1000; ++i)
      session::host_chat(*state, "Open the \"Settings\" window, line " + std::to_string(i));
    for (auto& queue : queues)
      while (queue.try_recv()) {
      }
  }
};

// What the other threads of a busy host do to the state, in a loop, until stopped.
std::vector<std::thread> start_load(Busy& busy, std::atomic<bool>& stop) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    // Encoders read the input-blocked flag and the capture slot, and set notices now and then.
    threads.emplace_back([&busy, &stop] {
      while (!stop.load()) {
        (void)busy.state->input_blocked->load();
        (void)video::capture_rect(*busy.state->capture, {});
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    // Sessions count wrong secrets, take the engine's lock for audio and look at the registry.
    threads.emplace_back([&busy, &stop, i] {
      while (!stop.load()) {
        (void)session::password_lock_remaining(*busy.state);
        { auto engine = busy.state->audio_engine.lock(); }
        (void)hub::is_controller(busy.state->viewer_hub, busy.viewers[static_cast<std::size_t>(i)]);
        session::add_activity(*busy.state, "file");
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  return threads;
}

void BM_ViewAlone(benchmark::State& run) {
  Busy busy;
  for (auto _ : run) benchmark::DoNotOptimize(backend::snapshot_view(*busy.state));
}
BENCHMARK(BM_ViewAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ViewUnderLoad(benchmark::State& run) {
  Busy busy;
  std::atomic<bool> stop{false};
  auto threads = start_load(busy, stop);
  for (auto _ : run) benchmark::DoNotOptimize(backend::snapshot_view(*busy.state));
  stop.store(true);
  for (auto& thread : threads) thread.join();
  // Keep the queues from growing into the measurement of the next repetition.
  for (auto& queue : busy.queues)
    while (queue.try_recv()) {
    }
}
BENCHMARK(BM_ViewUnderLoad)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::run(argc, argv, {{"BM_ViewUnderLoad/real_time", "BM_ViewAlone/real_time"}});
}
