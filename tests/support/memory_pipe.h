#pragma once
// An in-memory connection for tests and benchmarks: two connected Stream ends with blocking reads.
// Like a socket, each end can be duplicated; the peer reads end of stream once every handle of an
// end is gone or once any handle shut the pipe down. Writes never block (the buffer grows).
// Free of gtest so that benchmarks can use it.
#include <memory>
#include <utility>

#include "platform/stream.h"

namespace memory_pipe {

// The two ends of one new connection.
std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>> make_pair();

}  // namespace memory_pipe
