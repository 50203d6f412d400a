#pragma once
// The two connected stream pairs that stream-level tests run over: real loopback TCP and the
// in-memory pipe. A test that passes on both holds for the socket and for its stand-in.
#include <memory>
#include <ostream>
#include <span>
#include <utility>

#include "platform/stream.h"

namespace transports {

using StreamPair = std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>>;

struct Transport {
  const char* name;
  StreamPair (*make)();
};

// Names the row in test output instead of dumping its bytes.
inline void PrintTo(const Transport& row, std::ostream* out) { *out << row.name; }

StreamPair tcp_pair();
std::span<const Transport> all();

}  // namespace transports
