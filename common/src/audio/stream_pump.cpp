#include "audio/stream_pump.h"

#include <optional>

namespace audio {

void pump_stream(PumpDevice& device, const StreamErrorCallback& on_error) {
  // The failure reported last, until a move succeeds again.
  std::optional<std::string> reported;
  auto report = [&](const StreamFault& fault) {
    if (reported == fault.text) return;
    reported = fault.text;
    if (on_error) on_error(fault.text);
  };
  for (;;) {
    auto woken = device.wait();
    if (!woken) {
      report(woken.error());
      if (woken.error().device_gone || device.rest()) return;
      continue;
    }
    if (*woken == Wake::Stop) return;
    auto moved = device.move();
    if (moved) {
      reported.reset();
      continue;
    }
    report(moved.error());
    // Every later call would fail alike; the stream stays open, silent, until its owner drops it.
    if (moved.error().device_gone) return;
  }
}

}  // namespace audio
