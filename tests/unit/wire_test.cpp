/*
 * Tests the wire module's length-prefixed framing, message decoding and UTF-8 checking against
 * in-memory streams. A frame is a little-endian 32-bit length followed by that many body bytes.
 * read_frame, read_frame_into and FrameReader read frames from a MemoryStream whose per-call size
 * can be capped to force short transfers, and write_frame writes them. Besides results, the tests
 * check error kinds and texts, how many bytes were consumed and how much memory was set aside, so
 * that lengths and counts announced by a peer cannot force large allocations. Decoding tests build
 * bodies by hand with cat, le32 and le64.
 */
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "test_data.h"

namespace {

using test_data::Bytes;
using test_data::cat;
using test_data::le32;
using test_data::le64;

// --- frames ---

TEST(ReadFrame, AcceptsTheLargestFrameAndReadsAllOfIt) {
  // A frame of exactly MAX_FRAME_LEN followed by two extra bytes. The reader must stop after the
  // body and leave those bytes unread, so consumed is the 4-byte prefix plus the body.
  Bytes input = cat({le32(wire::MAX_FRAME_LEN), Bytes(wire::MAX_FRAME_LEN, 0xAB), Bytes{1, 2}});
  MemoryStream s(std::move(input));
  auto body = wire::read_frame(s);
  ASSERT_TRUE(body.has_value()) << body.error().text;
  EXPECT_EQ(body->size(), wire::MAX_FRAME_LEN);
  EXPECT_EQ(body->back(), 0xAB);
  EXPECT_EQ(s.consumed(), 4 + wire::MAX_FRAME_LEN);
}

TEST(ReadFrame, RefusesALargerFrameBeforeReadingItsBody) {
  MemoryStream s(cat({le32(wire::MAX_FRAME_LEN + 1), Bytes(64, 0)}));
  auto body = wire::read_frame(s);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(body.error().text, "frame too large");
  // Only the 4-byte prefix is consumed: the length is checked against MAX_FRAME_LEN before any
  // body byte is read.
  EXPECT_EQ(s.consumed(), 4u);
}

TEST(ReadFrame, LengthZeroIsAnEmptyBody) {
  // The trailing le32(3) stands where the next frame's prefix would be. A zero-length frame must
  // consume only its own prefix and leave those bytes in place.
  MemoryStream s(cat({le32(0), le32(3)}));
  auto body = wire::read_frame(s);
  ASSERT_TRUE(body.has_value());
  EXPECT_TRUE(body->empty());
  EXPECT_EQ(s.consumed(), 4u);
}

TEST(ReadFrame, AStreamEndingEarlyIsUnexpectedEof) {
  struct Row {
    const char* what;
    Bytes input;
  };
  // Each row ends the stream at a different point: before the prefix, inside the prefix, or inside
  // the body. All of them must give UnexpectedEof rather than a short body.
  const Row rows[] = {
      {"nothing", {}},
      {"two prefix bytes", {5, 0}},
      {"part of the body", cat({le32(5), Bytes{1, 2, 3}})},
  };
  for (const auto& row : rows) {
    MemoryStream s(row.input);
    auto body = wire::read_frame(s);
    ASSERT_FALSE(body.has_value()) << row.what;
    EXPECT_EQ(body.error().kind, ErrorKind::UnexpectedEof) << row.what;
  }
}

TEST(ReadFrame, ReadsFramesBackToBackThroughShortReads) {
  // A size of 1 makes every read return one byte, so both frames are assembled from many short
  // reads. Reading the first frame must not consume the second frame's prefix.
  MemoryStream s(cat({le32(3), Bytes{1, 2, 3}, le32(1), Bytes{9}}), 1);
  auto first = wire::read_frame(s);
  auto second = wire::read_frame(s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, (Bytes{1, 2, 3}));
  EXPECT_EQ(*second, (Bytes{9}));
}

TEST(ReadFrame, MemoryFollowsTheBytesThatArrivedNotTheAnnouncedLength) {
  // A peer announces the largest frame and sends 10 bytes; the reader's one allocation stays small.
  MemoryStream s(cat({le32(wire::MAX_FRAME_LEN), Bytes(10, 7)}));
  Bytes body;
  auto read = wire::read_frame_into(s, body);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, ErrorKind::UnexpectedEof);
  // The 10 bytes that arrived fit within FRAME_FIRST_ROOM, so the buffer must not have grown past
  // it, even though the prefix announced MAX_FRAME_LEN.
  EXPECT_LE(body.capacity(), wire::FRAME_FIRST_ROOM);

  // Growth keeps pace with what arrives: a 1 MB announcement with 100,000 bytes sent.
  MemoryStream partial(cat({le32(1'000'000), Bytes(100'000, 7)}), 1500);
  Bytes grown;
  ASSERT_FALSE(wire::read_frame_into(partial, grown).has_value());
  // Worked bound: 100,000 bytes arrived in reads of 1500, so capacity may be at most 200,000 plus
  // FRAME_FIRST_ROOM. That allows growth by doubling, but not a reserve of the announced
  // 1,000,000.
  EXPECT_LE(grown.capacity(), 2u * 100'000 + wire::FRAME_FIRST_ROOM);
}

TEST(ReadFrame, AReusedBufferReadsSmallerAndLargerFramesWithoutGrowingForTheSmallerOnes) {
  MemoryStream s(cat({le32(50'000), Bytes(50'000, 1), le32(3), Bytes{4, 5, 6}, le32(60'000), Bytes(60'000, 2)}),
                 7000);
  Bytes body;
  ASSERT_TRUE(wire::read_frame_into(s, body));
  EXPECT_EQ(body, Bytes(50'000, 1));
  // Records the storage after the 50,000-byte frame. The 3-byte frame must reuse it without
  // reallocating, which the unchanged data pointer shows.
  const auto* storage = body.data();
  ASSERT_TRUE(wire::read_frame_into(s, body));
  EXPECT_EQ(body, (Bytes{4, 5, 6}));
  EXPECT_EQ(body.data(), storage);
  ASSERT_TRUE(wire::read_frame_into(s, body));
  // The 60,000-byte frame is larger than what the buffer has held so far, so this read may
  // reallocate; only the content is checked.
  EXPECT_EQ(body, Bytes(60'000, 2));
}

// --- frames read ahead through one buffer ---

Bytes frame(const Bytes& body) { return cat({le32(static_cast<std::uint32_t>(body.size())), body}); }

// Fills n bytes with seed + 7*i, wrapped to a byte, so bodies with different seeds differ and a
// byte taken from the wrong offset is caught.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// Small frames around ones larger than the read-ahead room, so that frames straddle reads, the
// buffer grows and what is pending moves to its front; each read size gives other boundaries.
TEST(FrameReader, ReadsMixedFramesBackToBackWhateverTheReadSizes) {
  const std::vector<Bytes> bodies{pattern(3, 1),         pattern(70'000, 2),  Bytes{},
                                  pattern(65'552, 3),    pattern(300'000, 4), pattern(1, 5),
                                  pattern(1'000'000, 6), pattern(65'552, 7),  pattern(10, 8)};
  Bytes input;
  for (const auto& body : bodies) input = cat({input, frame(body)});
  // Read sizes range from 2^30, where everything arrives in one read, down to 3, where prefixes
  // split across reads. Each size puts the frame boundaries at different places within the reads.
  for (std::size_t chunk : {std::size_t{1} << 30, std::size_t{65'536}, std::size_t{7'001}, std::size_t{3}}) {
    SCOPED_TRACE(chunk);
    MemoryStream s(input, chunk);
    wire::FrameReader reader;
    for (const auto& expected : bodies) {
      auto body = reader.next(s);
      ASSERT_TRUE(body) << body.error().text;
      // The body is copied into Bytes so that its content can be compared with the expected body.
      ASSERT_EQ(Bytes(body->begin(), body->end()), expected);
    }
    // After the last frame the stream is empty, so next reports UnexpectedEof. Every input byte
    // must have been consumed exactly once.
    auto after = reader.next(s);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, ErrorKind::UnexpectedEof);
    EXPECT_EQ(s.consumed(), input.size());
  }
}

TEST(FrameReader, RefusesWhatReadFrameRefuses) {
  struct Row {
    const char* what;
    Bytes input;
    ErrorKind kind;
    const char* text;
  };
  // FrameReader must give the same kinds and texts as read_frame. The EOF text is the same whether
  // the stream ends before, inside or after the prefix.
  const Row rows[] = {
      {"too large", cat({le32(wire::MAX_FRAME_LEN + 1), Bytes(64, 0)}), ErrorKind::InvalidData,
       "frame too large"},
      {"nothing", {}, ErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"two prefix bytes", {5, 0}, ErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"part of the body", cat({le32(5), Bytes{1, 2, 3}}), ErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryStream s(row.input);
    wire::FrameReader reader;
    auto body = reader.next(s);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, row.kind);
    EXPECT_EQ(body.error().text, row.text);
  }
}

TEST(FrameReader, MemoryFollowsTheBytesThatArrivedNotTheAnnouncedLength) {
  // The largest frame announced, 1,000,000 bytes sent: the buffer stays near twice that.
  MemoryStream s(cat({le32(wire::MAX_FRAME_LEN), Bytes(1'000'000, 7)}), 1500);
  wire::FrameReader reader;
  ASSERT_FALSE(reader.next(s));
  // held() measures the reader's buffer. For 1,000,000 body bytes after a MAX_FRAME_LEN prefix it
  // may be at most twice the bytes received, 2,000,008.
  EXPECT_LE(reader.held(), 2u * (4 + 1'000'000));

  MemoryStream little(cat({le32(wire::MAX_FRAME_LEN), Bytes(10, 7)}));
  wire::FrameReader other;
  ASSERT_FALSE(other.next(little));
  // With only 10 body bytes after the prefix, the buffer must stay within READ_AHEAD_ROOM rather
  // than grow toward the announced length.
  EXPECT_LE(other.held(), wire::READ_AHEAD_ROOM);
}

TEST(FrameReader, ReadsSeveralFramesWithOneReadAndKeepsItsBufferForSmallerFrames) {
  const Bytes input = cat({frame(pattern(65'552, 1)), frame(pattern(65'552, 2)), frame(pattern(40, 3))});
  MemoryStream s(input);
  wire::FrameReader reader;
  auto first = reader.next(s);
  ASSERT_TRUE(first);
  // With no cap on the read size, the first next reads all three frames at once, so the following
  // two calls are served from bytes already held.
  EXPECT_EQ(s.consumed(), input.size()) << "all three frames came with the first read";
  const std::size_t held = reader.held();
  ASSERT_TRUE(reader.next(s));
  auto third = reader.next(s);
  ASSERT_TRUE(third);
  EXPECT_EQ(Bytes(third->begin(), third->end()), pattern(40, 3));
  // The buffer keeps the size it reached for the large frames while serving the 40-byte one: it
  // neither shrinks nor grows.
  EXPECT_EQ(reader.held(), held);
}

TEST(WriteFrame, WritesThePrefixThenTheBody) {
  MemoryStream s;
  const Bytes body{3, 0, 0, 0};
  ASSERT_TRUE(wire::write_frame(s, body));
  // The body 3,0,0,0 has length 4, so the prefix is 4,0,0,0.
  EXPECT_EQ(s.written(), (Bytes{4, 0, 0, 0, 3, 0, 0, 0}));
  // Two separate writes of 4 bytes each, prefix first, show that the prefix and body are not
  // joined into one buffer.
  EXPECT_EQ(s.write_calls(), (std::vector<std::size_t>{4, 4}));
}

TEST(WriteFrame, RetriesShortWritesAndFailsOnAClosedStream) {
  // A size of 1 makes each write accept one byte, so write_frame must keep writing until all 304
  // bytes (prefix plus 300) are out.
  MemoryStream trickle({}, 1);
  const Bytes body(300, 7);
  ASSERT_TRUE(wire::write_frame(trickle, body));
  EXPECT_EQ(trickle.written(), cat({le32(300), body}));

  MemoryStream closed;
  closed.shutdown_both();
  // After shutdown_both, writes fail, and write_frame must report failure rather than keep
  // retrying.
  EXPECT_FALSE(wire::write_frame(closed, body));
}

// --- decoding failures ---

TEST(DecodeMessage, RefusesMalformedBodiesWithTheirTexts) {
  struct Row {
    const char* what;
    Bytes body;
    std::string text;
  };
  const std::string eof = "io error: unexpected end of file";
  // Each body starts with a 32-bit variant index; the index-39 row is refused as outside 0 <= i <
  // 39. Lengths and counts of 2^40 or 2^64-1 followed by only a few bytes must end in the EOF text
  // rather than an allocation of that size.
  const Row rows[] = {
      {"empty body", {}, eof},
      {"index cut short", {3, 0}, eof},
      {"index 39", cat({le32(39), Bytes(20, 0)}),
       "invalid value: integer `39`, expected variant index 0 <= i < 39"},
      {"index max", le32(0xFFFFFFFF),
       "invalid value: integer `4294967295`, expected variant index 0 <= i < 39"},
      {"button 3", cat({le32(6), le32(3), Bytes{0}}),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"bool 2", cat({le32(38), Bytes{2}}), "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"optional tag 2", cat({le32(17), Bytes{2}}), "tag for enum is not valid, found 2"},
      {"invalid utf-8", cat({le32(4), le64(4), Bytes{'a', 'b', 'c', 0xFF}}),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 3"},
      {"string longer than the body", cat({le32(4), le64(5), Bytes{'a', 'b'}}), eof},
      {"string length 2^64-1", cat({le32(4), le64(~0ull), Bytes{'a'}}), eof},
      {"bytes count 2^40", cat({le32(2), le32(1), le32(1), Bytes{0}, le64(1ull << 40), Bytes(10, 0)}), eof},
      {"list count 2^40", cat({le32(28), Bytes{1}, le64(1), Bytes{'x'}, le64(1ull << 40), le64(0)}), eof},
      {"listing count 2^40", cat({le32(11), le64(0), Bytes{0}, le64(1ull << 40)}), eof},
      {"f32 cut short", cat({le32(5), Bytes{0, 0, 0, 0, 0, 0}}), eof},
      {"area cut short", cat({le32(30), Bytes{1, 1, 1}, le64(0), le64(0), Bytes{1, 1, 0, 2, 0}}), eof},
  };
  for (const auto& row : rows) {
    auto msg = wire::decode_message(row.body);
    ASSERT_FALSE(msg.has_value()) << row.what;
    EXPECT_EQ(msg.error().kind, ErrorKind::InvalidData) << row.what;
    EXPECT_EQ(msg.error().text, row.text) << row.what;
  }
}

// A list's count comes from the peer: what is set aside for it is bounded by what the rest of the
// body can hold, so a few bytes that announce a long list cost a few bytes.
template <class Element>
std::size_t reserved_for_a_long_list(std::size_t rest) {
  // A 2^40 element count followed by rest zero bytes. No element type fits that many elements in
  // so few bytes, so reading must fail with EOF.
  const Bytes body = cat({le64(1ull << 40), Bytes(rest, 0)});
  std::vector<Element> out;
  wire::codec::Reader reader(body);
  auto read = reader.get(out);
  EXPECT_FALSE(read);
  if (!read) {
    EXPECT_EQ(read.error().text, "io error: unexpected end of file");
  }
  // Returns what was set aside for the list, which the caller bounds by rest divided by the
  // smallest encoded size of an element.
  return out.capacity();
}

TEST(DecodeList, SetsAsideNoMoreThanTheRestOfTheBodyCanHold) {
  struct Row {
    const char* what;
    std::size_t (*reserved)(std::size_t rest);
    // Smallest encoded size of one element; for example, a string needs at least its 8-byte
    // length.
    std::size_t element_min;  // bytes
  };
  const Row rows[] = {
      {"u16", &reserved_for_a_long_list<std::uint16_t>, 2},
      {"u32", &reserved_for_a_long_list<std::uint32_t>, 4},
      {"string", &reserved_for_a_long_list<std::string>, 8},
      {"optional u64", &reserved_for_a_long_list<std::optional<std::uint64_t>>, 1},
      {"monitor", &reserved_for_a_long_list<MonitorInfo>, 1 + 8 + 4 + 4 + 1},
      {"directory entry", &reserved_for_a_long_list<DirEntry>, 8 + 8 + 1 + 8},
      {"message", &reserved_for_a_long_list<Message>, 4},
  };
  for (const auto& row : rows) {
    for (std::size_t rest : {0u, 1u, 50u}) {
      SCOPED_TRACE(testing::Message() << row.what << ", " << rest << " bytes left");
      // Worked bound: with 50 bytes left, a u32 list may set aside at most 12 elements and a
      // string list at most 6; with 0 bytes left, none.
      EXPECT_LE(row.reserved(rest), rest / row.element_min);
    }
  }
  // What the list holds still comes out whole.
  const std::vector<std::string> names{"a", "bc", ""};
  std::vector<std::string> out;
  Bytes body = wire::codec::encode(names);
  wire::codec::Reader reader(body);
  ASSERT_TRUE(reader.get(out));
  EXPECT_EQ(out, names);
  // An honest count of three sets aside exactly three, so the bound causes no extra growth when
  // the count matches the bytes.
  EXPECT_EQ(out.capacity(), names.size());
}

TEST(DecodeMessage, IgnoresBytesAfterTheMessage) {
  const Message sent{Message::Chat{"Ann", "hi"}};
  auto body = wire::encode_message(sent);
  ASSERT_TRUE(body);
  // Three 0xFF bytes after a complete message must be left unread rather than refused.
  body->insert(body->end(), {0xFF, 0xFF, 0xFF});
  auto got = wire::decode_message(*body);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, sent);
}

TEST(DecodeMessage, CarriesF32BitForBit) {
  const std::uint32_t patterns[] = {0x7FC00001u, 0xFFFFFFFFu, 0x80000000u, 0x00000001u, 0x7F800000u};
  for (auto bits : patterns) {
    // Values are compared by their bits, not as floats, so each pattern must survive encoding
    // exactly, including those a float comparison would not tell apart.
    const float value = std::bit_cast<float>(bits);
    auto body = wire::encode_message(Message{Message::MouseMove{value, -value}});
    ASSERT_TRUE(body);
    // Bytes 4 to 8 follow the 4-byte variant index, so x is written little-endian right after it.
    EXPECT_EQ(Bytes(body->begin() + 4, body->begin() + 8), le32(bits));
    auto got = wire::decode_message(*body);
    ASSERT_TRUE(got);
    const auto& move = std::get<Message::MouseMove>(got->value);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(move.x), bits);
    // y was sent as -value. Negation flips only the sign bit, so its bits must equal bits XOR
    // 0x80000000.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(move.y), bits ^ 0x80000000u);
  }
}

// --- UTF-8 ---

TEST(Utf8Fault, DescribesTheFirstFault) {
  struct Row {
    Bytes bytes;
    const char* fault;  // nullptr: valid
  };
  // The fault names the index where the first bad sequence starts. For a sequence broken by
  // another byte it gives how many bytes formed a valid start, for example 2 for E2 82 followed by
  // x. A sequence cut off by the end of input is reported as incomplete.
  const Row rows[] = {
      {{}, nullptr},
      {{'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}, nullptr},
      {{0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{'a', 0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 1"},         // overlong
      {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},        // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {{0xE2, 0x82, 'x'}, "invalid utf-8 sequence of 2 bytes from index 0"},
      {{'a', 'b', 0xF0, 0x9F, 0x98, 'x'}, "invalid utf-8 sequence of 3 bytes from index 2"},
      {{'a', 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 1"},
      {{0xF0}, "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& row : rows) {
    auto fault = wire::utf8_fault(row.bytes);
    if (row.fault == nullptr) {
      // The streamed *fault is evaluated only if the expectation fails, that is only when a fault
      // is present.
      EXPECT_FALSE(fault.has_value()) << *fault;
    } else {
      ASSERT_TRUE(fault.has_value()) << row.fault;
      EXPECT_EQ(*fault, row.fault);
    }
  }
}

// --- encoding into a caller's buffer ---

TEST(EncodeMessage, EncodeIntoWritesTheSameBodyAndNothingAfterIt) {
  const Message msg{Message::Video{640, 480, true, Bytes(1000, 5)}};
  auto body = wire::encode_message(msg);
  ASSERT_TRUE(body);
  // encoded_size must equal the length encode_message produces, so a caller can size a buffer
  // before encoding.
  const std::size_t size = wire::encoded_size(msg);
  EXPECT_EQ(body->size(), size);

  Bytes room(size + 16, 0xEE);
  wire::encode_into(msg, room);
  EXPECT_EQ(Bytes(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(size)), *body);
  // encode_into must write exactly size bytes: the 16 bytes of 0xEE after them must be left
  // untouched.
  EXPECT_EQ(Bytes(room.begin() + static_cast<std::ptrdiff_t>(size), room.end()), Bytes(16, 0xEE));
}

}  // namespace
