#pragma once
// Frames and the Message codec. A frame is a u32 little-endian body length, then the body; the
// body of a host-viewer frame is one Message (inside the secure channel's ciphertext).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error.h"
#include "message.h"
#include "platform/stream.h"
#include "wire_codec.h"

namespace wire {

inline constexpr std::uint32_t MAX_FRAME_LEN = 0x2000000;

// The first room a frame's body gets before any of it has arrived; after that the room doubles with
// what has arrived, so a peer that announces a large frame and sends little holds little memory.
inline constexpr std::size_t FRAME_FIRST_ROOM = 4096;

// Reads one frame's body. A length above MAX_FRAME_LEN is refused (InvalidData "frame too large")
// before any body byte is read; a stream that ends early gives UnexpectedEof.
Result<std::vector<std::uint8_t>> read_frame(Stream& s);
// The same into `body`, whose storage is reused: a reader that keeps one buffer per connection
// allocates only when a frame is larger than every earlier one. On success body holds exactly the
// frame's body; on failure its contents are unspecified.
Result<void> read_frame_into(Stream& s, std::vector<std::uint8_t>& body);
// Writes the length prefix, then the body, each as one complete write. Callers sharing a stream
// between threads hold a lock around the call.
Result<void> write_frame(Stream& s, std::span<const std::uint8_t> body);

// The exact body size of `msg`.
std::size_t encoded_size(const Message& msg);
// Writes the body into the first encoded_size(msg) bytes of `out`, which must be at least that long.
void encode_into(const Message& msg, std::span<std::uint8_t> out);
// The body in one allocation of exactly its size; `extra_capacity` leaves room behind it (for a
// tag appended in place) without a second allocation.
Result<std::vector<std::uint8_t>> encode_message(const Message& msg, std::size_t extra_capacity = 0);
// One Message from a frame body; bytes after the complete message are ignored.
Result<Message> decode_message(std::span<const std::uint8_t> body);

// (CodecError and to_io_error are in wire_codec.h.)

}  // namespace wire
