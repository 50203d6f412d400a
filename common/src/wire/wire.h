#pragma once
// Frames and the Message codec. A frame is a u32 little-endian body length, then the body; the
// body of a host-viewer frame is one Message (inside the secure channel's ciphertext).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "wire/message.h"
#include "platform/stream.h"
#include "wire/wire_codec.h"

namespace wire {

inline constexpr std::uint32_t MAX_FRAME_LEN = 0x2000000;

// The first room a frame's body gets before any of it has arrived; after that the room doubles with
// what has arrived, so a peer that announces a large frame and sends little holds little memory.
inline constexpr std::size_t FRAME_FIRST_ROOM = 4096;

// The u32 length before every frame's body.
inline constexpr std::size_t FRAME_PREFIX_LEN = 4;
// Room a FrameReader asks the stream to fill in one read: several 64 KiB file chunks per call.
inline constexpr std::size_t READ_AHEAD_ROOM = 262144;

// The length prefix of a body of `length` bytes, written into the first FRAME_PREFIX_LEN bytes of `out`.
void put_frame_prefix(std::span<std::uint8_t, FRAME_PREFIX_LEN> out, std::uint32_t length);

// Reads one frame's body. A length above MAX_FRAME_LEN is refused (InvalidData "frame too large")
// before any body byte is read; a stream that ends early gives UnexpectedEof.
Result<std::vector<std::uint8_t>> read_frame(Stream& s);
// The same into `body`, whose storage is reused: a reader that keeps one buffer per connection
// allocates only when a frame is larger than every earlier one. On success body holds exactly the
// frame's body; on failure its contents are unspecified.
Result<void> read_frame_into(Stream& s, std::vector<std::uint8_t>& body);
// Reads frames from a stream that it alone reads, asking each read for all the room its buffer has,
// so a run of frames takes one read call instead of two or more per frame. Bytes read past the
// current frame wait for the next call; a stream that is handed on must not be read this way.
class FrameReader {
 public:
  // The next frame's body, in place in the reader's buffer and writable there (for decrypting in
  // place); valid until the next call. The same checks and errors as read_frame. The buffer holds
  // at most the larger of READ_AHEAD_ROOM and twice the bytes of the frame that have arrived.
  Result<std::span<std::uint8_t>> next(Stream& s);
  // The bytes of memory the buffer holds.
  std::size_t held() const { return buffer_.capacity(); }

 private:
  // Reads until at least `wanted` bytes from start_ on are held.
  Result<void> fill(Stream& s, std::size_t wanted);

  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // the first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte read
};

// Writes the length prefix, then the body, each as one complete write. Callers sharing a stream
// between threads hold a lock around the call.
Result<void> write_frame(Stream& s, std::span<const std::uint8_t> body);

// The exact body size of `msg`.
std::size_t encoded_size(const Message& msg);
// Writes the body into the first encoded_size(msg) bytes of `out`, which must be at least that long.
void encode_into(const Message& msg, std::span<std::uint8_t> out);
// The body in one allocation of exactly its size.
Result<std::vector<std::uint8_t>> encode_message(const Message& msg);
// One Message from a frame body; bytes after the complete message are ignored.
Result<Message> decode_message(std::span<const std::uint8_t> body);

// (CodecError and to_io_error are in wire_codec.h.)

}  // namespace wire
