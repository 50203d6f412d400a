#include "logging/flood.h"

#include <thread>
#include <utility>

#include "platform/threads.h"
#include "text/textfmt.h"

namespace applog {

std::string more_like_it(std::string_view line, std::uint64_t count) {
  return textfmt::format("{} \u2026 and {} more like it", line, count);
}

FloodLimit::Verdict FloodLimit::note(std::string_view source, Time now) {
  Verdict verdict;
  auto found = seconds_.find(source);
  if (found == seconds_.end()) {
    found = seconds_.emplace(std::string(source), Second{.start = now}).first;
  } else if (Second& last = found->second; now >= last.start + FLOOD_WINDOW) {
    if (!last.summarised) verdict.summary = last.held;
    // A line in the very next second carries a flood on; after a quiet second it starts afresh.
    const bool next = now < last.start + 2 * FLOOD_WINDOW;
    last = Second{.start = next ? last.start + FLOOD_WINDOW : now, .flooding = next && last.held > 0};
  }
  Second& second = found->second;
  ++second.seen;
  if (!second.flooding && second.seen <= FLOOD_BURST) {
    verdict.write = true;
  } else if (++second.held == 1) {
    verdict.flush_at = second.start + FLOOD_WINDOW;
  }
  return verdict;
}

std::uint64_t FloodLimit::flush(std::string_view source, Time now) {
  auto found = seconds_.find(source);
  if (found == seconds_.end()) return 0;
  Second& second = found->second;
  if (now < second.start + FLOOD_WINDOW || second.summarised) return 0;
  second.summarised = true;
  return second.held;
}

void FloodGate::log(std::string_view level, std::string_view kind, const std::string& line) {
  auto verdict = limit_.lock()->note(kind, std::chrono::steady_clock::now());
  if (verdict.summary > 0) write_(level, more_like_it(line, verdict.summary));
  if (verdict.write) write_(level, line);
  if (verdict.flush_at) summarise_at(level, std::string(kind), line, *verdict.flush_at);
}

void FloodGate::summarise_at(std::string_view level, const std::string& kind, const std::string& line,
                             FloodLimit::Time when) {
  // Without an owner to keep this alive, or a thread, the next line of the kind gives the count.
  auto self = weak_from_this().lock();
  if (!self) return;
  // The summary stands on the first line held: the lines counted are like it.
  auto thread = threads::spawn("", [self, level = std::string(level), kind, line, when] {
    std::this_thread::sleep_until(when);
    // Read at the second's end: lines of a later second have already given this count themselves.
    if (auto count = self->limit_.lock()->flush(kind, when); count > 0)
      self->write_(level, more_like_it(line, count));
  });
  if (thread) thread->detach();
}

}  // namespace applog
