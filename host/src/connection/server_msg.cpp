/*
 * Bridges ServerMsg and the wire codec: frame bodies are encoded and decoded, and one framed
 * message is sent or read on a stream.
 */
#include "connection/server_msg.h"

#include "wire/wire.h"

namespace connection {

Result<std::vector<std::uint8_t>> encode_server_msg(const ServerMsg& msg) { return wire::codec::encode(msg); }

Result<ServerMsg> decode_server_msg(std::span<const std::uint8_t> body) {
  return wire::codec::decode<ServerMsg>(body);
}

Result<void> send_server_msg(Stream& s, const ServerMsg& msg) {
  auto body = encode_server_msg(msg);
  // An encoding failure writes nothing to the stream; its error passes through unchanged.
  if (!body) return std::unexpected(std::move(body.error()));
  return wire::write_frame(s, *body);
}

Result<ServerMsg> read_server_msg(Stream& s) {
  auto body = wire::read_frame(s);
  if (!body) return std::unexpected(std::move(body.error()));
  return decode_server_msg(*body);
}

}  // namespace connection
