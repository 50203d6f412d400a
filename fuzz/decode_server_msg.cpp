// Any body either fails cleanly or decodes to a ServerMsg that encodes back to the bytes it used
// (the foreign indices keep no payload, so for them only the index comes back).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "connection/server_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using connection::ServerMsg;
  auto msg = connection::decode_server_msg(std::span(data, size));
  if (!msg) {
    if (msg.error().kind != ErrorKind::InvalidData) std::abort();
    return 0;
  }
  auto body = connection::encode_server_msg(*msg);
  if (!body) std::abort();
  if (body->size() > size || std::memcmp(body->data(), data, body->size()) != 0) std::abort();
  auto again = connection::decode_server_msg(*body);
  // Compared as bytes: a NaN field is never equal to itself.
  if (!again) std::abort();
  auto body2 = connection::encode_server_msg(*again);
  if (!body2 || *body2 != *body) std::abort();
  return 0;
}
