#pragma once
// Text lines over a stream, as both ends of the IPC read them: through an 8 KiB buffer, ended by
// "\n" or "\r\n" (or by the end of the stream), UTF-8 only, and never longer than the caller allows,
// so a peer cannot make the reader hold an endless line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "error.h"
#include "platform/stream.h"

namespace ipc {

inline constexpr std::size_t LINE_BUFFER_BYTES = 8192;

class LineReader {
 public:
  explicit LineReader(Stream& stream) : stream_(stream) {}

  // The next line without its line end; none at the end of the stream. A line of bytes that are not
  // UTF-8, or one longer than max_line_bytes, is an InvalidData error.
  Result<std::optional<std::string>> next(std::size_t max_line_bytes);

 private:
  Stream& stream_;
  std::array<std::uint8_t, LINE_BUFFER_BYTES> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace ipc
