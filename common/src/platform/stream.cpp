/*
 * Both helpers loop over the Stream's partial reads or writes, moving the span past each chunk
 * until it is empty; a zero count ends the loop with an error, since it would otherwise repeat for
 * ever.
 */
#include "platform/stream.h"

namespace stream {

Result<void> read_exact(Stream& s, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    auto got = s.read_some(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return io_error(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
    buffer = buffer.subspan(*got);
  }
  return {};
}

Result<void> write_all(Stream& s, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto put = s.write_some(bytes);
    if (!put) return std::unexpected(put.error());
    if (*put == 0) return io_error(ErrorKind::Other, "failed to write whole buffer");
    bytes = bytes.subspan(*put);
  }
  return {};
}

}  // namespace stream
