#pragma once
// A Stream over memory for tests: reads come from a fixed input, writes are recorded. Reading past
// the input gives 0 (the peer closed), so a short input shows up as UnexpectedEof.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/stream.h"

class MemoryStream : public Stream {
 public:
  explicit MemoryStream(std::vector<std::uint8_t> input = {}, std::size_t max_chunk = SIZE_MAX);

  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override;
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override;
  Result<std::unique_ptr<Stream>> duplicate() override;
  void shutdown_both() override;

  // Input bytes handed out so far.
  std::size_t consumed() const { return state_->read_at; }
  // Every byte written, in order.
  const std::vector<std::uint8_t>& written() const { return state_->written; }
  // The sizes of the write_some calls, in order.
  const std::vector<std::size_t>& write_calls() const { return state_->write_calls; }

 private:
  // Shared by duplicates, as the handles of one connection share it.
  struct State {
    std::vector<std::uint8_t> input;
    std::size_t read_at = 0;
    std::size_t max_chunk = 0;  // at most this many bytes per read or write call
    bool closed = false;
    std::vector<std::uint8_t> written;
    std::vector<std::size_t> write_calls;
  };
  std::shared_ptr<State> state_;
};
