#pragma once
// One viewer's "encode-{id}" thread: watches the capture slot, turns each newly published picture
// into one H.264 access unit and queues it as Message::Video; tells the viewer why the picture
// stands still; drops pictures while two of this viewer's video messages still wait; ends the
// viewer's session when capture has failed for good or the encoder fails.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "conn/conn.h"
#include "logging/flood.h"
#include "logging/metrics.h"
#include "platform/stream.h"
#include "video/capture.h"
#include "video/convert.h"
#include "video/encode.h"

namespace session {
struct HostState;
}

namespace video {

// How long a pass waits for a new picture: also how soon a changed input-blocked flag or the stop
// flag is seen.
inline constexpr std::chrono::milliseconds ENCODER_WAIT{300};
// A video message is dropped while this many of the viewer's wait to be written.
inline constexpr std::uint32_t MAX_VIDEO_IN_FLIGHT = 2;
// Between the Message::Disconnect and the socket's shutdown, so the message gets out.
inline constexpr std::chrono::milliseconds DISCONNECT_DELAY{500};

inline constexpr const char* SECURE_DESKTOP_NOTICE =
    "The remote computer is showing a secure Windows screen (an administrator permission prompt, "
    "Ctrl+Alt+Del or the lock screen). Windows doesn't let remote-control apps see or use it. Someone at "
    "the remote computer must answer it; the picture comes back automatically.";
inline constexpr const char* CAPTURE_FAILURE_NOTICE = "The remote screen can't be captured right now ({}). Retrying…";
inline constexpr const char* INPUT_BLOCKED_NOTICE =
    "The remote computer isn't accepting mouse and keyboard input right now. This happens when its screen "
    "is locked, or when that computer is itself used through Remote Desktop and that Remote Desktop window "
    "is minimized or disconnected. Keep the Remote Desktop window open (not minimized), or unlock the "
    "screen; control returns automatically.";

struct EncoderJob {
  std::shared_ptr<CaptureShared> capture;
  Outbox outbox;                                        // clone of the viewer's
  std::shared_ptr<std::atomic<bool>> keyframe_request;  // set by the session, taken here
  std::shared_ptr<std::atomic<bool>> input_blocked;     // HostState::input_blocked
  std::shared_ptr<std::atomic<bool>> stop;              // set by the session at its end
  std::uint32_t viewer = 0;
  std::unique_ptr<Stream> socket;  // the encoder's duplicate of the session socket
  std::shared_ptr<session::HostState> state;
};

// Success (stopped), or why the loop ended: "closed" for a closed queue, else the text that ends the
// viewer's session.
using EncodeEnd = std::expected<void, std::string>;

// The work for one published picture, kept between pictures: the viewer's encoder, made again for
// every new picture size, and the I420 buffer.
class PictureSender {
 public:
  // lines: where the encoder-started line goes (a controller that switches monitors makes one for
  // every viewer at will).
  PictureSender(std::uint32_t viewer, std::shared_ptr<applog::FloodGate> lines)
      : viewer_(viewer), lines_(std::move(lines)) {}

  // Encodes frame (an intra picture when `intra`) and queues it on outbox, counting in metrics and
  // reporting them.
  EncodeEnd send(const CapturedFrame& frame, bool intra, const Outbox& outbox, Metrics& metrics);

 private:
  std::uint32_t viewer_;
  std::shared_ptr<applog::FloodGate> lines_;
  Encoder encoder_;
  I420 picture_;
};

// The body of "encode-{id}": the loop, then, for an ending other than a stop or a closed queue, the
// error in the window, Message::Disconnect, a pause and the socket's shutdown.
void encoder_thread(EncoderJob job);
// Subscribed to the capture slot for its whole run.
EncodeEnd encode_loop(EncoderJob& job);
// The same, counting into metrics (a "video" group) that the caller keeps.
EncodeEnd encode_loop(EncoderJob& job, Metrics& metrics);

}  // namespace video
