#pragma once
// How often something of one viewer may be passed on to the others: a burst at once after a quiet
// spell, then one per interval. A value kept with the viewer's registry entry and used under the
// registry's lock; the time comes from the caller, so tests need no clock of their own.
#include <chrono>
#include <cstdint>

namespace hub {

struct Rate {
  std::chrono::nanoseconds interval;  // one more is allowed each interval
  std::uint32_t burst = 1;            // and this many at once after a quiet spell
};

class RateLimit {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit RateLimit(Rate rate) : rate_(rate) {}
  // Whether one more is allowed at now; an allowed one is counted, a refused one is not.
  bool allow(Time now);

 private:
  Rate rate_;
  // When the allowance would be whole again if nothing more came. Times before it are owed: one
  // more is allowed while less than the burst's worth of intervals is owed.
  Time whole_at_ = Time::min();
};

}  // namespace hub
