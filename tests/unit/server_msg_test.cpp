/*
 * Tests encoding, writing and reading of server messages as length-prefixed frames. Each variant
 * is encoded to a body that starts with its variant index as a 4-byte little-endian value.
 * send_server_msg writes the length prefix and then the body into a MemoryStream. read_server_msg
 * reads frames back from that stream's written bytes and returns an error with a kind and a text
 * when a frame is malformed.
 */
#include "connection/server_msg.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "test_data.h"
#include "base/version.h"
#include "wire/wire.h"

namespace {

using connection::ServerMsg;
using test_data::Bytes;
using test_data::cat;
using test_data::le32;
using S = ServerMsg;

TEST(ServerMsgSizes, EveryVariantHasItsBodySizeAndRoundTripsAsAFrame) {
  struct Row {
    const char* what;
    ServerMsg msg;
    std::size_t size;
  };
  const std::string id = "123456789";
  const std::string secret(64, 'f');
  // Expected body sizes are the fixed part plus the string lengths. For example, RegisterFailed is
  // 12 + 10, where 10 is the length of "bad secret".
  const Row rows[] = {
      {"RegisterHost", {S::RegisterHost{PROTOCOL_VERSION, id, secret}}, 24 + 9 + 64},
      {"Registered", {S::Registered{}}, 4},
      {"RegisterFailed", {S::RegisterFailed{"bad secret"}}, 12 + 10},
      {"Ping", {S::Ping{}}, 4},
      {"Pong", {S::Pong{}}, 4},
      {"IncomingSession", {S::IncomingSession{"tok", "10.0.0.2:5000", std::nullopt, false}}, 22 + 3 + 13},
      {"IncomingSession extra", {S::IncomingSession{"tok", "10.0.0.2:5000", 77u, true}}, 22 + 3 + 13 + 4},
      {"DeclineSession", {S::DeclineSession{"tok", "busy"}}, 20 + 3 + 4},
      {"JoinSession", {S::JoinSession{"tok"}}, 12 + 3},
      {"ConnectTo", {S::ConnectTo{17, id, {"v1", "s22", "f333"}, true}}, 41 + 9 + 2 + 3 + 4},
      {"index 9", {S::Foreign<9>{}}, 4},
      {"ConnectRefused", {S::ConnectRefused{"offline"}}, 12 + 7},
      {"index 11", {S::Foreign<11>{}}, 4},
      {"index 12", {S::Foreign<12>{}}, 4},
      {"index 13", {S::Foreign<13>{}}, 4},
      {"index 14", {S::Foreign<14>{}}, 4},
  };
  // Collecting the variant indices lets the test check that the rows cover every alternative of
  // ServerMsg::Value.
  std::set<std::size_t> seen;
  MemoryStream s;
  for (const auto& row : rows) {
    seen.insert(row.msg.value.index());
    auto body = connection::encode_server_msg(row.msg);
    ASSERT_TRUE(body) << row.what;
    EXPECT_EQ(body->size(), row.size) << row.what;
    EXPECT_EQ(Bytes(body->begin(), body->begin() + 4),
              le32(static_cast<std::uint32_t>(row.msg.value.index())));
    // All frames go into the same stream one after another, so the read loop below also checks
    // that frame boundaries are found in order.
    ASSERT_TRUE(connection::send_server_msg(s, row.msg)) << row.what;
  }
  EXPECT_EQ(seen.size(), std::variant_size_v<ServerMsg::Value>);

  // Everything sent reads back in order, each frame being the prefix and the body.
  MemoryStream in(s.written());
  for (const auto& row : rows) {
    auto got = connection::read_server_msg(in);
    ASSERT_TRUE(got) << row.what << ": " << got.error().text;
    EXPECT_EQ(*got, row.msg) << row.what;
  }
  // Checks that nothing is left unread after the last frame and that no frame was read past its
  // end.
  EXPECT_EQ(in.consumed(), s.written().size());
}

TEST(ServerMsgFrames, PingIsTheEightBytesOfItsFrame) {
  MemoryStream s;
  ASSERT_TRUE(connection::send_server_msg(s, {S::Ping{}}));
  // The frame is the length 4 followed by variant index 3. The two write calls show that the
  // prefix and the body are written separately.
  EXPECT_EQ(s.written(), (Bytes{4, 0, 0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(s.write_calls().size(), 2u);
}

TEST(ServerMsgFrames, IncomingSessionFrameLength) {
  // The frame is the 4-byte prefix plus a body of 22 + both string lengths, + 4 with the value.
  for (std::optional<std::uint32_t> extra :
       {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{9}}) {
    MemoryStream s;
    ASSERT_TRUE(connection::send_server_msg(s, {S::IncomingSession{"abcd", "1.2.3.4:5", extra, true}}));
    EXPECT_EQ(s.written().size(), 4 + 22 + 4 + 9 + (extra ? 4u : 0u));
  }
}

TEST(ServerMsgFrames, ReadsWhatFollowsTheLayout) {
  struct Row {
    const char* what;
    Bytes frame;
    std::size_t index;
  };
  // Each declared length covers bytes that the variant does not use, and the reader still consumes
  // the whole declared length.
  const Row rows[] = {
      {"registered with two extra bytes", cat({le32(6), le32(1), Bytes{0xAA, 0xBB}}), 1},
      {"index 9 with a payload", cat({le32(8), le32(9), Bytes{1, 2, 3, 4}}), 9},
      {"index 14 alone", cat({le32(4), le32(14)}), 14},
  };
  for (const auto& row : rows) {
    MemoryStream s(row.frame);
    auto got = connection::read_server_msg(s);
    ASSERT_TRUE(got) << row.what << ": " << got.error().text;
    EXPECT_EQ(got->value.index(), row.index) << row.what;
    EXPECT_EQ(s.consumed(), row.frame.size()) << row.what;
  }
}

TEST(ServerMsgFrames, RefusesBadFrames) {
  struct Row {
    const char* what;
    Bytes frame;
    ErrorKind kind;
    std::string text;
  };
  // Most malformed frames give a length of 22 and index 5, then two zero-length strings (8 zero
  // bytes each), then an option tag byte and a bool byte. One of those last two bytes holds the
  // bad value.
  const Row rows[] = {
      {"length 0", le32(0), ErrorKind::InvalidData, "io error: unexpected end of file"},
      {"index 15", cat({le32(4), le32(15)}), ErrorKind::InvalidData,
       "invalid value: integer `15`, expected variant index 0 <= i < 15"},
      {"with_password 2", cat({le32(22), le32(5), Bytes(8, 0), Bytes(8, 0), Bytes{0}, Bytes{2}}),
       ErrorKind::InvalidData, "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"optional tag 3", cat({le32(22), le32(5), Bytes(8, 0), Bytes(8, 0), Bytes{3}, Bytes{0}}),
       ErrorKind::InvalidData, "tag for enum is not valid, found 3"},
      {"reason not utf-8", cat({le32(13), le32(2), le32(1), le32(0), Bytes{0xC0}}), ErrorKind::InvalidData,
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"too large", cat({le32(wire::MAX_FRAME_LEN + 1), le32(1)}), ErrorKind::InvalidData, "frame too large"},
      {"closed mid-body", cat({le32(8), le32(2)}), ErrorKind::UnexpectedEof, ""},
  };
  for (const auto& row : rows) {
    MemoryStream s(row.frame);
    auto got = connection::read_server_msg(s);
    ASSERT_FALSE(got) << row.what;
    EXPECT_EQ(got.error().kind, row.kind) << row.what;
    // An empty text skips the message check. The only such row is the truncated body, which is
    // checked for its kind alone.
    if (!row.text.empty()) {
      EXPECT_EQ(got.error().text, row.text) << row.what;
    }
  }
}

TEST(ServerMsgFrames, TheLargestFrameIsReadAndALargerOneIsNot) {
  // A JoinSession body is 12 bytes plus the token, so this token makes the body exactly
  // MAX_FRAME_LEN.
  const std::size_t token = wire::MAX_FRAME_LEN - 12;
  S::JoinSession join{std::string(token, 't')};
  MemoryStream out;
  ASSERT_TRUE(connection::send_server_msg(out, {join}));
  ASSERT_EQ(out.written().size(), 4 + wire::MAX_FRAME_LEN);
  MemoryStream in(out.written());
  auto got = connection::read_server_msg(in);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(std::get<S::JoinSession>(got->value).token.size(), token);

  join.token.push_back('t');
  MemoryStream out2;
  ASSERT_TRUE(connection::send_server_msg(out2, {join}));  // writers do not check the limit
  MemoryStream in2(out2.written());
  auto refused = connection::read_server_msg(in2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "frame too large");
  // The oversized frame is refused after only its 4-byte prefix is read, so the body is never
  // read.
  EXPECT_EQ(in2.consumed(), 4u);
}

}  // namespace
