// Any body either fails cleanly or decodes to a Message that encodes back to the bytes it used.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wire/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto msg = wire::decode_message(std::span(data, size));
  if (!msg) {
    if (msg.error().kind != ErrorKind::InvalidData) std::abort();
    return 0;
  }
  auto body = wire::encode_message(*msg);
  if (!body) std::abort();
  // Trailing bytes are ignored, so the re-encoding is a prefix of the input.
  if (body->size() > size || std::memcmp(body->data(), data, body->size()) != 0) std::abort();
  auto again = wire::decode_message(*body);
  // Compared as bytes: a NaN field is never equal to itself.
  if (!again) std::abort();
  auto body2 = wire::encode_message(*again);
  if (!body2 || *body2 != *body) std::abort();
  return 0;
}
