#pragma once
// The secure channel between host and viewer: a SPAKE2 key exchange from the shared secret, then one
// ChaCha20-Poly1305 frame per Message with a key and a counter per direction.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "wire/message.h"
#include "platform/stream.h"
#include "secure/spake2.h"
#include "wire/wire.h"

namespace secure {

inline constexpr std::size_t KEY_LEN = 32;
inline constexpr std::size_t TAG_LEN = 16;
inline constexpr std::size_t NONCE_LEN = 12;

// 4 zero bytes, then the counter big-endian.
std::array<std::uint8_t, NONCE_LEN> nonce_for(std::uint64_t counter);

// The encrypting writer of one connection: its own stream handle, the send key, the send counter.
// The key is wiped when the half dies.
class SendHalf {
 public:
  SendHalf(std::unique_ptr<Stream> stream, const spake2::Key& key) : stream_(std::move(stream)), key_(key) {}
  Stream& stream() { return *stream_; }
  std::uint64_t counter() const { return counter_; }

 private:
  friend Result<void> send(SendHalf& half, const Message& message);
  std::unique_ptr<Stream> stream_;
  spake2::Key key_;
  std::uint64_t counter_ = 0;
};

// The decrypting reader of one connection, the same way round.
class RecvHalf {
 public:
  RecvHalf(std::unique_ptr<Stream> stream, const spake2::Key& key) : stream_(std::move(stream)), key_(key) {}
  Stream& stream() { return *stream_; }
  std::uint64_t counter() const { return counter_; }

 private:
  friend Result<Message> recv(RecvHalf& half);
  std::unique_ptr<Stream> stream_;
  spake2::Key key_;
  std::uint64_t counter_ = 0;
  // One buffer for the life of the connection, read ahead through: no allocation per frame once it
  // has grown, and one read call for a run of frames.
  wire::FrameReader frames_;
};

// "quorvane-host-" followed by the device ID, nothing between.
std::string host_identity(std::string_view host_device_id);

struct DirectionKeys {
  spake2::Key viewer_to_host;
  spake2::Key host_to_viewer;
};
// Both direction keys from the exchange's session secret; Other "hkdf" when derivation fails.
Result<DirectionKeys> derive_keys(const spake2::Key& session_secret);

// Runs the key exchange on a duplicate of `stream` (closed before returning) and gives each half a
// further duplicate. The host is side B, a viewer side A. Sets no time-outs: the caller guards it.
Result<std::pair<SendHalf, RecvHalf>> handshake(Stream& stream, bool is_host, std::string_view secret,
                                                std::string_view host_device_id);

// Encrypts one Message with the next send nonce and writes it as one frame. The half is not used
// again after a failure.
Result<void> send(SendHalf& half, const Message& message);

// Reads and decrypts one frame and decodes it. A frame that does not decrypt gives PermissionDenied
// and leaves the counter where it was.
Result<Message> recv(RecvHalf& half);

}  // namespace secure
