#include "memory_stream.h"

#include <algorithm>

MemoryStream::MemoryStream(std::vector<std::uint8_t> input, std::size_t max_chunk)
    : state_(std::make_shared<State>()) {
  state_->input = std::move(input);
  state_->max_chunk = max_chunk;
}

Result<std::size_t> MemoryStream::read_some(std::span<std::uint8_t> buffer) {
  if (state_->closed) return 0;
  const std::size_t n = std::min({buffer.size(), state_->input.size() - state_->read_at, state_->max_chunk});
  std::copy_n(state_->input.begin() + static_cast<std::ptrdiff_t>(state_->read_at), n, buffer.begin());
  state_->read_at += n;
  return n;
}

Result<std::size_t> MemoryStream::write_some(std::span<const std::uint8_t> bytes) {
  if (state_->closed) return 0;
  const std::size_t n = std::min(bytes.size(), state_->max_chunk);
  state_->written.insert(state_->written.end(), bytes.begin(),
                         bytes.begin() + static_cast<std::ptrdiff_t>(n));
  state_->write_calls.push_back(n);
  return n;
}

Result<std::unique_ptr<Stream>> MemoryStream::duplicate() { return std::make_unique<MemoryStream>(*this); }

void MemoryStream::shutdown_both() { state_->closed = true; }
