// Any bytes from the other end of the IPC, in pieces of any size: the line reader gives lines of
// UTF-8 within the limit, without a line feed, or one refusal; a ticket read from the bytes writes
// back to a ticket that reads the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "ipc/lines.h"
#include "ipc/ticket.h"
#include "text/textutil.h"

namespace {

// The input as a stream that hands out at most a few bytes per read, so lines cross reads.
class Pieces final : public Stream {
 public:
  Pieces(std::span<const std::uint8_t> data, std::size_t piece) : data_(data), piece_(piece) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min({buffer.size(), data_.size() - at_, piece_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer.begin());
    at_ += n;
    return n;
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override { return bytes.size(); }
  Result<std::unique_ptr<Stream>> duplicate() override { return io_error(ErrorKind::Other, "no duplicates"); }
  void shutdown_both() override {}

 private:
  std::span<const std::uint8_t> data_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::size_t LIMIT = 64;
  Pieces stream({data, size}, size == 0 ? 1 : 1 + data[0] % 16);
  ipc::LineReader reader(stream);
  for (std::size_t lines = 0; lines <= size; ++lines) {
    auto line = reader.next(LIMIT);
    if (!line || !*line) break;
    if ((*line)->size() > LIMIT || (*line)->find('\n') != std::string::npos || !textutil::is_valid_utf8(**line))
      std::abort();
  }

  auto ticket = ipc::read_ticket(std::string_view(reinterpret_cast<const char*>(data), size));
  if (ticket) {
    auto again = ipc::read_ticket(ipc::ticket_json(ticket->port, ticket->key));
    if (!again || again->port != ticket->port || again->key != ticket->key) std::abort();
  }
  return 0;
}
