#include "video/encoder_thread.h"

#include <chrono>
#include <thread>

namespace video {

void encoder_thread(EncoderJob job) {
  while (!job.stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace video
