#pragma once
// Text lines over a stream, as both ends of the IPC read them: through an 8 KiB buffer, ended by
// "\n" or "\r\n" (or by the end of the stream), UTF-8 only, and never longer than the caller allows,
// so a peer cannot make the reader hold an endless line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/stream.h"

namespace ipc {

inline constexpr std::size_t LINE_BUFFER_BYTES = 8192;
// A key line beyond this cannot be the key; a command or view line beyond the other is no honest
// one. Both only keep a peer from making the reader hold an endless line.
inline constexpr std::size_t MAX_KEY_LINE_BYTES = 8192;
inline constexpr std::size_t MAX_MESSAGE_LINE_BYTES = 16 << 20;

// Writes text and "\n" in one write, so lines written under one lock never interleave.
Result<void> write_line(Stream& stream, std::string text);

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
