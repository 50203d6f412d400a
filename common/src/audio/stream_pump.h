#pragma once
// The loop of a running stream's own thread: wait for the device, move its buffers between it and
// the data callback, and carry on after a failed call. A running stream's failures are only
// reported; it ends when told to stop, or when its device is gone and every later call would fail.
#include <expected>
#include <string>

#include "audio/devices.h"

namespace audio {

// A failed call of a running stream, in the layer's words.
struct StreamFault {
  std::string text;
  bool device_gone = false;  // unplugged, disabled or otherwise invalidated
};

enum class Wake { Stop, Ready };

// The device side of one stream, as the pump drives it.
class PumpDevice {
 public:
  virtual ~PumpDevice() = default;
  // Until the device has data or room, or the stream is told to stop.
  virtual std::expected<Wake, StreamFault> wait() = 0;
  // What the device holds, or has room for, to or from the data callback.
  virtual std::expected<void, StreamFault> move() = 0;
  // A pause after a failed wait, so a wait that keeps failing does not spin; true once the stream
  // has been told to stop, which that wait could not show.
  virtual bool rest() = 0;
};

// Runs the stream until it is told to stop or its device is gone. Each failure goes to on_error;
// the same failure again before anything moved is not repeated, so a call that keeps failing
// writes one line, not one per device period.
void pump_stream(PumpDevice& device, const StreamErrorCallback& on_error);

}  // namespace audio
