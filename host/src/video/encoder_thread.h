#pragma once
// Stand-in until the encoder thread lands: the job a session hands its encoder.
#include <atomic>
#include <cstdint>
#include <memory>

#include "conn.h"
#include "platform/stream.h"
#include "video/capture.h"

namespace session {
struct HostState;
}

namespace video {

struct EncoderJob {
  std::shared_ptr<CaptureShared> capture;
  Outbox outbox;
  std::shared_ptr<std::atomic<bool>> keyframe_request;
  std::shared_ptr<std::atomic<bool>> input_blocked;
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint32_t viewer = 0;
  std::unique_ptr<Stream> socket;
  std::shared_ptr<session::HostState> state;
};

void encoder_thread(EncoderJob job);

}  // namespace video
