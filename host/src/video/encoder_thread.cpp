/*
 * Runs one viewer's video stream. encode_loop waits on the shared capture slot for a new sequence
 * number, works out which notice the viewer should see, and passes each new frame to
 * PictureSender. PictureSender converts the frame to I420, encodes it, records metrics and queues
 * a Video message. The loop ends on the stop flag, on a long capture failure, on an encoding
 * error, or on a closed outbox, which is signalled by the error text "closed". encoder_thread
 * turns any other error into the session's error and a Disconnect message, waits, then shuts the
 * socket.
 */
#include "video/encoder_thread.h"

#include <thread>
#include <utility>

#include "logging/applog.h"
#include "state/operations.h"
#include "state/state.h"
#include "text/textfmt.h"
#include "video/periodic_stats.h"

namespace video {
namespace {

using Clock = std::chrono::steady_clock;

// A sentinel for a closed outbox; encoder_thread recognises it by comparing the error text with
// "closed".
const EncodeEnd CLOSED = std::unexpected(std::string("closed"));

// The log line for a notice sent to the viewer. Through the gate: a change of monitor or of the
// input a viewer sends can make them as often as it likes.
void log_notice(applog::FloodGate& lines, std::uint32_t viewer, const std::optional<std::string>& notice) {
  // No notice means the earlier one was cleared. The two fixed notices get their own wording, and
  // any other notice is logged as it stands.
  if (!notice) return lines.log_formatted(applog::INFO, "viewer #{}: notice cleared", viewer);
  if (*notice == SECURE_DESKTOP_NOTICE)
    return lines.log_formatted(applog::INFO, "viewer #{}: notice: secure desktop — sharing paused", viewer);
  if (*notice == INPUT_BLOCKED_NOTICE)
    return lines.log_formatted(applog::INFO, "viewer #{}: notice: input blocked", viewer);
  lines.log_formatted(applog::INFO, "viewer #{}: notice: {}", viewer, *notice);
}

}  // namespace

// prepare runs first, so force_intra and encode always find an encoder of this frame's size.
EncodeEnd PictureSender::send(const CapturedFrame& frame, bool intra, const Outbox& outbox, Metrics& metrics) {
  auto made = encoder_.prepare(frame.width, frame.height);
  if (!made) return std::unexpected(textfmt::format("could not start video encoder: {}", made.error().text));
  // True only when a new encoder was made, so this line is logged once per start or size change.
  if (*made) {
    lines_->log_formatted(
        applog::INFO,
        "viewer #{}: video encoder started: {}x{}, {} kbit/s, max {} fps, optimized assembly {}", viewer_,
        frame.width, frame.height, TARGET_BITRATE / 1000, static_cast<int>(MAX_FRAME_RATE), "ON");
  }
  if (intra) encoder_.force_intra();

  // convert_ms times only the conversion. encode_ms times only the encode and is added only when
  // the encode succeeds.
  const Clock::time_point convert_start = Clock::now();
  rgba_to_i420(frame.rgba, frame.width, frame.height, picture_);
  const Clock::time_point encode_start = Clock::now();
  metrics::add(metrics, "convert_ms", millis(encode_start - convert_start));
  auto encoded = encoder_.encode(picture_);
  if (!encoded) return std::unexpected(textfmt::format("video encoding failed: {}", encoded.error().text));
  metrics::add(metrics, "encode_ms", millis(Clock::now() - encode_start));

  // Skipped pictures are counted as frames too, each adding 0 bytes.
  metrics::add(metrics, "frames", 1);
  if (encoded->keyframe) metrics::add(metrics, "keyframes", 1);
  metrics::add(metrics, "bytes", static_cast<double>(encoded->data.size()));
  stats_report(metrics, viewer_);
  // A skipped picture ends here; nothing is queued for it.
  if (encoded->data.empty()) return {};
  // A true result from conn::send is treated as a closed outbox.
  if (conn::send(outbox, Message{Message::Video{frame.width, frame.height, encoded->keyframe,
                                                std::move(encoded->data)}})) {
    return CLOSED;
  }
  return {};
}

EncodeEnd encode_loop(EncoderJob& job) {
  Metrics metrics = metrics::make("video", STATS_PERIOD_SECS);
  return encode_loop(job, metrics);
}

EncodeEnd encode_loop(EncoderJob& job, Metrics& metrics) {
  CaptureShared& shared = *job.capture;
  const Subscription subscription = subscribe(job.capture);
  PictureSender sender(job.viewer, shared.lines);
  // seen starts at 0, so while the slot's seq is still 0 the loop keeps waiting.
  std::uint64_t seen = 0;
  std::optional<std::string> last_notice;
  bool keyframe_needed = false;

  for (;;) {
    if (job.stop->load()) return {};

    std::uint64_t seq = 0;
    std::shared_ptr<const CapturedFrame> frame;
    bool paused = false;
    std::optional<std::string> notice;
    std::optional<std::string> long_failure;
    {
      auto slot = shared.slot.lock();
      // Waits only when nothing new has arrived, and for at most ENCODER_WAIT. After a timeout the
      // rest of the pass still runs, so the stop flag, the notices and the input block are
      // rechecked.
      if (slot->seq == seen) slot.wait_for(shared.changed, ENCODER_WAIT);
      subscription.keep_capturing(*slot);
      // Copies are taken under the lock; the frame is held through its shared_ptr, so encoding
      // happens after the lock is released.
      seq = slot->seq;
      frame = slot->frame;
      paused = slot->paused;
      notice = slot->notice;
      long_failure = slot->long_failure;
    }
    if (long_failure) return std::unexpected(std::move(*long_failure));

    std::optional<std::string> wanted;
    // The checks have a fixed priority: pause, then capture failure, then blocked input. For
    // example, a paused capture with blocked input sends only the secure desktop notice.
    if (paused) {
      wanted = SECURE_DESKTOP_NOTICE;
    } else if (notice) {
      wanted = textfmt::format(CAPTURE_FAILURE_NOTICE, *notice);
    } else if (job.input_blocked->load()) {
      wanted = INPUT_BLOCKED_NOTICE;
    }
    // A notice is sent only when it changes, and an empty one clears the viewer's notice.
    if (wanted != last_notice) {
      log_notice(*shared.lines, job.viewer, wanted);
      if (conn::send(job.outbox, Message{Message::RemoteNotice{wanted}})) return CLOSED;
      last_notice = std::move(wanted);
    }

    // A timeout with no new sequence number skips the frame handling below.
    if (seq == seen) continue;
    seen = seq;
    // After a pause or a capture failure, the next frame sent is forced to intra.
    if (paused || notice) {
      keyframe_needed = true;
    } else if (!frame) {
      // Nothing published yet.
    } else if (job.outbox.video_in_flight->load() >= MAX_VIDEO_IN_FLIGHT) {
      // Dropped for good: a slow connection lowers the frame rate instead of building a queue.
      metrics::add(metrics, "skipped_busy", 1);
    } else {
      // A viewer's request is consumed only here. A frame dropped for a busy connection therefore
      // leaves the request pending, and one request yields one intra picture.
      const bool intra = keyframe_needed || job.keyframe_request->exchange(false);
      if (auto sent = sender.send(*frame, intra, job.outbox, metrics); !sent) return sent;
      // The flag is cleared only after a send that did not fail.
      keyframe_needed = false;
    }
  }
}

void encoder_thread(EncoderJob job) {
  const EncodeEnd end = encode_loop(job);
  // A normal stop or a closed outbox ends quietly.
  if (end || end.error() == "closed") return;
  const std::string& text = end.error();
  session::set_error(*job.state, text);
  // A closed queue means the viewer is gone already; the shutdown below is harmless then.
  (void)conn::send(job.outbox,
                   Message{Message::Disconnect{textfmt::format("The remote computer stopped sharing: {}", text)}});
  // The socket is shut only after DISCONNECT_DELAY has passed since the Disconnect was queued.
  std::this_thread::sleep_for(DISCONNECT_DELAY);
  if (job.socket) job.socket->shutdown_both();
}

}  // namespace video
