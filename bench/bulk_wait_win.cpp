// The sender's bulk wait as Windows times it: how long conn::BULK_WAIT on an empty bulk queue really
// lasts, with the system's default timer resolution and with timer::PreciseWaits alive (as in a
// normal run), beside the system's own waits of the same length (Sleep, WaitForSingleObject on an
// event nobody sets), which tell the library's wait from the system's. A measurement, not a test;
// run by hand:
//
//   wine build/win/bulk_wait_bench.exe [waits per setting, default 300]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <windows.h>

#include "conn/conn.h"
#include "platform/handle_win.h"
#include "platform/timer_win.h"

namespace {

struct Figures {
  double median_ms;
  double p95_ms;
  double min_ms;
  double max_ms;
};

template <typename Wait>
Figures measure(int waits, Wait&& wait) {
  std::vector<double> lasted;
  lasted.reserve(static_cast<std::size_t>(waits));
  for (int i = 0; i < waits; ++i) {
    auto start = std::chrono::steady_clock::now();
    wait();
    auto end = std::chrono::steady_clock::now();
    lasted.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(lasted.begin(), lasted.end());
  // Nearest rank: the smallest wait that at least 95 % of the waits do not exceed.
  std::size_t p95 = (lasted.size() * 95 + 99) / 100 - 1;
  return {lasted[lasted.size() / 2], lasted[p95], lasted.front(), lasted.back()};
}

void print(const char* setting, const Figures& figures) {
  std::printf("%-34s median %6.2f ms   p95 %6.2f ms   min %6.2f ms   max %6.2f ms\n", setting,
              figures.median_ms, figures.p95_ms, figures.min_ms, figures.max_ms);
}

}  // namespace

int main(int argc, char** argv) {
  int waits = argc > 1 ? std::atoi(argv[1]) : 300;
  if (waits < 1) {
    std::printf("usage: bulk_wait_bench.exe [waits per setting]\n");
    return 1;
  }
  // The outbox stays alive, so the bulk queue is open and empty: every wait runs to its time-out.
  auto [outbox, queues] = conn::make_queues();
  auto bulk = [&queues] {
    if (queues.bulk.recv_for(conn::BULK_WAIT)) std::abort();  // nothing is ever queued
  };
  const auto millis = static_cast<DWORD>(conn::BULK_WAIT.count());
  auto sleep = [millis] { Sleep(millis); };
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return 1;
  auto object = [&event, millis] {
    if (WaitForSingleObject(event.get(), millis) != WAIT_TIMEOUT) std::abort();  // never set
  };
  measure(20, bulk);
  Figures coarse[3] = {measure(waits, bulk), measure(waits, sleep), measure(waits, object)};
  bool granted = false;
  Figures fine[3]{};
  {
    timer::PreciseWaits precise;
    granted = precise.granted();
    fine[0] = measure(waits, bulk);
    fine[1] = measure(waits, sleep);
    fine[2] = measure(waits, object);
  }
  std::printf("waits of %lu ms, %d waits per setting\n", static_cast<unsigned long>(millis), waits);
  const char* names[3] = {"bulk queue", "Sleep", "WaitForSingleObject"};
  for (int i = 0; i < 3; ++i) {
    std::printf("%s:\n", names[i]);
    print("  default timer resolution:", coarse[i]);
    print(granted ? "  1 ms timer resolution:" : "  1 ms timer resolution (refused):", fine[i]);
  }
  return 0;
}
