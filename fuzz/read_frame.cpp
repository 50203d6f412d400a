// Frames read from a stream made of the input, delivered in pieces whose sizes the input also
// picks: each frame is exactly its announced body, and reading stops with a clean error.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "wire/wire.h"

namespace {

class InputStream : public Stream {
 public:
  InputStream(std::span<const std::uint8_t> input, std::size_t chunk) : input_(input), chunk_(chunk) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), input_.size() - at_, chunk_});
    std::memcpy(buffer.data(), input_.data() + at_, n);
    at_ += n;
    return n;
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t>) override { return 0; }
  Result<std::unique_ptr<Stream>> duplicate() override { return io_error(ErrorKind::Other, "not supported"); }
  void shutdown_both() override {}
  std::size_t at() const { return at_; }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  InputStream s(std::span(data + 1, size - 1), 1 + data[0] % 16);
  for (;;) {
    const std::size_t before = s.at();
    auto body = wire::read_frame(s);
    if (!body) {
      const auto kind = body.error().kind;
      if (kind != ErrorKind::UnexpectedEof && kind != ErrorKind::InvalidData) std::abort();
      if (kind == ErrorKind::InvalidData && s.at() != before + 4) std::abort();
      return 0;
    }
    if (s.at() != before + 4 + body->size()) std::abort();
    if (!std::equal(body->begin(), body->end(), data + 1 + before + 4)) std::abort();
  }
}
