#pragma once
// One joined viewer as its session sees it in the tests: its id and the receiving end of its main
// queue, where everything the host sends it waits.
#include <cstdint>
#include <utility>
#include <vector>

#include "sync/channel.h"
#include "wire/message.h"

struct QueuedViewer {
  std::uint32_t id = 0;
  channel::Receiver<Message> main;

  // Everything queued for this viewer since the last look.
  std::vector<Message> take() {
    std::vector<Message> out;
    while (auto message = main.try_recv()) out.push_back(std::move(*message));
    return out;
  }
};
