// The host's side of the key exchange reading whatever a peer sends: it must fail cleanly (or, for a
// well-formed element, succeed), never crash or read out of bounds.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "platform/stream.h"
#include "secure/secure.h"

namespace {

// The peer's bytes, then the end of the stream; everything the host writes is accepted and dropped.
struct PeerBytes {
  std::span<const std::uint8_t> left;
};

class FuzzStream final : public Stream {
 public:
  explicit FuzzStream(std::shared_ptr<PeerBytes> peer) : peer_(std::move(peer)) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min(buffer.size(), peer_->left.size());
    if (n) std::memcpy(buffer.data(), peer_->left.data(), n);
    peer_->left = peer_->left.subspan(n);
    return n;
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override { return bytes.size(); }
  Result<std::unique_ptr<Stream>> duplicate() override { return std::make_unique<FuzzStream>(peer_); }
  void shutdown_both() override { peer_->left = {}; }

 private:
  std::shared_ptr<PeerBytes> peer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzStream stream(std::make_shared<PeerBytes>(PeerBytes{{data, size}}));
  auto halves = secure::handshake(stream, true, "123456", "123456789");
  if (halves) {
    // A valid element was accepted: the halves must be usable on the rest of the stream.
    (void)secure::recv(halves->second);
  }
  return 0;
}
