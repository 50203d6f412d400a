#pragma once
// Fine timer resolution for the process. Windows ends a timed wait (a condition variable's, a sleep)
// on the system timer tick, 15.6 ms by default: the sender's 3 ms wait on the bulk queue would last
// about 16 ms, and a pacing of 30 pictures a second would jitter by a tick.

namespace timer {

// Asks for 1 ms timer resolution while it lives and gives it back when it dies. Since Windows 10
// 2004 the request holds for this process only.
class PreciseWaits {
 public:
  PreciseWaits();
  ~PreciseWaits();
  PreciseWaits(const PreciseWaits&) = delete;
  PreciseWaits& operator=(const PreciseWaits&) = delete;

  // False when the system refused or has no winmm.dll: waits then end on its default tick.
  bool granted() const { return granted_; }

 private:
  bool granted_ = false;
};

}  // namespace timer
