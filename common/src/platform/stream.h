#pragma once
// A byte stream: a TCP socket in the product, an in-memory pipe in tests and benchmarks. Frames,
// the key exchange and the secure halves read and write through this interface only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads at least one byte, blocking as the stream does; 0 means the peer closed the stream.
  virtual Result<std::size_t> read_some(std::span<std::uint8_t> buffer) = 0;
  // Writes at least one byte; 0 means the stream accepts no more bytes.
  virtual Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) = 0;
  // A second handle on the same connection: closing one leaves the connection open while another is.
  virtual Result<std::unique_ptr<Stream>> duplicate() = 0;
  // Ends the connection in both directions for every handle on it; failures are ignored.
  virtual void shutdown_both() = 0;
};

namespace stream {
// Fills the whole buffer; a stream that ends first gives UnexpectedEof.
Result<void> read_exact(Stream& s, std::span<std::uint8_t> buffer);
// Writes every byte, retrying short writes; a stream that accepts no more gives an error.
Result<void> write_all(Stream& s, std::span<const std::uint8_t> bytes);
}  // namespace stream
