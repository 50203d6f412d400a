/*
 * Reads and writes newline-ended UTF-8 lines on a Stream. write_line appends the newline and
 * writes the text once. LineReader keeps the unread part of its buffer between calls (begin_ to
 * end_), so the bytes that follow one line start the next call.
 */
#include "ipc/lines.h"

#include <algorithm>

#include "text/textutil.h"

namespace ipc {

Result<void> write_line(Stream& stream, std::string text) {
  text.push_back('\n');
  return stream::write_all(stream, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Result<std::optional<std::string>> LineReader::next(std::size_t max_line_bytes) {
  std::string line;
  bool ended = false;
  for (;;) {
    if (begin_ == end_) {
      auto got = stream_.read_some(buffer_);
      if (!got) return std::unexpected(got.error());
      begin_ = 0;
      end_ = *got;
      if (end_ == 0) {
        if (line.empty()) return std::nullopt;
        break;  // the last line, without a line end
      }
    }
    const auto* first = buffer_.data() + begin_;
    const auto* last = buffer_.data() + end_;
    const auto* newline = std::find(first, last, std::uint8_t{'\n'});
    line.append(reinterpret_cast<const char*>(first), static_cast<std::size_t>(newline - first));
    ended = newline != last;
    begin_ = static_cast<std::size_t>(newline - buffer_.data()) + (ended ? 1 : 0);
    // The limit plus one lets a trailing '\r' still be stripped. With a limit of 4, "abcd\r"
    // passes here and is 4 bytes once stripped; the final check catches "abcde".
    if (line.size() > max_line_bytes + 1) return io_error(ErrorKind::InvalidData, "line too long");
    if (ended) break;
  }
  if (ended && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > max_line_bytes) return io_error(ErrorKind::InvalidData, "line too long");
  if (!textutil::is_valid_utf8(line)) return io_error(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
  return line;
}

}  // namespace ipc
