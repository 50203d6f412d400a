#include "wire/wire.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/threads.h"
#include "text/textfmt.h"

namespace wire {

std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto is_continuation = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
  auto invalid = [](std::size_t length, std::size_t at) {
    return textfmt::format("invalid utf-8 sequence of {} bytes from index {}", length, at);
  };
  auto incomplete = [](std::size_t at) {
    return textfmt::format("incomplete utf-8 byte sequence from index {}", at);
  };
  while (i < n) {
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    // The second byte's range depends on the first, which rules out overlong forms, surrogates and
    // code points above U+10FFFF.
    std::size_t width = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      if (first == 0xE0) low = 0xA0;
      if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      if (first == 0xF0) low = 0x90;
      if (first == 0xF4) high = 0x8F;
    } else {
      return invalid(1, i);
    }
    if (i + 1 >= n) return incomplete(i);
    if (bytes[i + 1] < low || bytes[i + 1] > high) return invalid(1, i);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete(i);
      if (!is_continuation(bytes[i + k])) return invalid(k, i);
    }
    i += width;
  }
  return std::nullopt;
}

namespace {

std::size_t frame_length(const std::uint8_t* prefix) {
  return static_cast<std::uint32_t>(prefix[0]) | static_cast<std::uint32_t>(prefix[1]) << 8 |
         static_cast<std::uint32_t>(prefix[2]) << 16 | static_cast<std::uint32_t>(prefix[3]) << 24;
}

std::unexpected<IoError> frame_too_large() { return io_error(ErrorKind::InvalidData, "frame too large"); }

}  // namespace

void put_frame_prefix(std::span<std::uint8_t, FRAME_PREFIX_LEN> out, std::uint32_t length) {
  for (std::size_t i = 0; i < FRAME_PREFIX_LEN; ++i) out[i] = static_cast<std::uint8_t>(length >> (8 * i));
}

Result<void> read_frame_into(Stream& s, std::vector<std::uint8_t>& body) {
  std::array<std::uint8_t, FRAME_PREFIX_LEN> prefix{};
  if (auto r = stream::read_exact(s, prefix); !r) return r;
  const std::size_t length = frame_length(prefix.data());
  if (length > MAX_FRAME_LEN) return frame_too_large();
  // The buffer's current size and capacity are room already held, so a reused buffer is filled
  // without growing; a fresh one grows with the bytes that have arrived, never past the length.
  std::size_t got = 0;
  while (got < length) {
    if (body.size() <= got)
      body.resize(std::min(length, std::max({body.capacity(), 2 * got, FRAME_FIRST_ROOM})));
    const std::size_t room = std::min(body.size(), length) - got;
    auto n = s.read_some(std::span(body.data() + got, room));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return io_error(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
    got += *n;
  }
  body.resize(length);
  return {};
}

Result<std::vector<std::uint8_t>> read_frame(Stream& s) {
  std::vector<std::uint8_t> body;
  if (auto r = read_frame_into(s, body); !r) return std::unexpected(std::move(r.error()));
  return body;
}

Result<std::span<std::uint8_t>> FrameReader::next(Stream& s) {
  // Nothing held: start again at the front, where the whole buffer is room for the next read.
  if (start_ == end_) start_ = end_ = 0;
  if (auto r = fill(s, FRAME_PREFIX_LEN); !r) return std::unexpected(std::move(r.error()));
  const std::size_t length = frame_length(buffer_.data() + start_);
  if (length > MAX_FRAME_LEN) return frame_too_large();
  if (auto r = fill(s, FRAME_PREFIX_LEN + length); !r) return std::unexpected(std::move(r.error()));
  std::span<std::uint8_t> body(buffer_.data() + start_ + FRAME_PREFIX_LEN, length);
  start_ += FRAME_PREFIX_LEN + length;
  return body;
}

Result<void> FrameReader::fill(Stream& s, std::size_t wanted) {
  while (end_ - start_ < wanted) {
    if (buffer_.size() - start_ < wanted && start_ > 0) {
      // The frame runs past the end: move its start to the front (less than one frame is moved).
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    // Grows only when full of bytes that arrived, doubling, so a peer that announces a large frame
    // and sends little holds little memory.
    if (end_ == buffer_.size())
      buffer_.resize(std::max(READ_AHEAD_ROOM, std::min(2 * buffer_.size(), wanted)));
    auto n = s.read_some(std::span(buffer_).subspan(end_));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return io_error(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
    end_ += *n;
  }
  return {};
}

Result<void> write_frame(Stream& s, std::span<const std::uint8_t> body) {
  std::array<std::uint8_t, FRAME_PREFIX_LEN> prefix{};
  put_frame_prefix(prefix, static_cast<std::uint32_t>(body.size()));
  if (auto r = stream::write_all(s, prefix); !r) return r;
  return stream::write_all(s, body);
}

std::size_t encoded_size(const Message& msg) { return codec::size_of(msg); }

void encode_into(const Message& msg, std::span<std::uint8_t> out) {
  if (out.size() < encoded_size(msg)) fatal("encode buffer smaller than the message");
  codec::Writer(out.data()).put(msg);
}

Result<std::vector<std::uint8_t>> encode_message(const Message& msg) { return codec::encode(msg); }

Result<Message> decode_message(std::span<const std::uint8_t> body) { return codec::decode<Message>(body); }

}  // namespace wire
