/*
 * Tests the wire codec for Message against fixed sizes and bytes. A few hand-written examples must
 * encode to exactly their bytes and decode from those bytes back to the same message. A table with
 * one row per variant then checks, for each row, that encoded_size agrees with the real body, that
 * the body is allocated to exactly that size and starts with the variant's index, and that the
 * body round-trips. Every truncated prefix of each body must fail with the end-of-file error. A
 * set of the variant indices seen makes the table cover the whole variant.
 */
#include "wire/message.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "test_data.h"
#include "base/version.h"
#include "wire/wire.h"

namespace {

using test_data::Bytes;
using M = Message;

TEST(MessageBytes, MatchTheProtocolExamples) {
  // Labels each row so a failing example names itself in the failure output.
  struct Row {
    const char* what;
    Message msg;
    Bytes bytes;
  };
  const Row rows[] = {
      {"keyframe request", {M::KeyframeRequest{}}, {0x03, 0, 0, 0}},
      {"recording on", {M::Recording{true}}, {0x26, 0, 0, 0, 0x01}},
      {"hello",
       {M::Hello{PROTOCOL_VERSION, "Ann"}},
       {0, 0, 0, 0, 0x11, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'A', 'n', 'n'}},
      {"middle button released",
       {M::MouseButton{Button::Middle, false}},
       {0x06, 0, 0, 0, 0x02, 0, 0, 0, 0x00}},
      {"scroll -2", {M::Scroll{-2}}, {0x07, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"file end", {M::FileEnd{0x01020304}}, {0x0E, 0, 0, 0, 0x04, 0x03, 0x02, 0x01}},
      {"file start size",
       {M::FileStart{1, "", 0x0102030405060708ull, std::nullopt}},
       {0x0C, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"guide step with area",
       {M::Guide{GuideStep{1, 2, "", "", std::array<std::uint16_t, 4>{1, 2, 0x300, 1000}}}},
       {0x1E, 0, 0, 0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0,    0,
        0,    0, 0, 0, 0, 0, 0, 1, 1, 0, 2, 0, 0, 3, 0xE8, 3}},
  };
  // Each row is checked in both directions: encoding must give exactly its bytes, and decoding
  // those bytes must give back the message.
  for (const auto& row : rows) {
    auto body = wire::encode_message(row.msg);
    ASSERT_TRUE(body) << row.what;
    EXPECT_EQ(*body, row.bytes) << row.what;
    // Decodes the row's own bytes rather than the encoder's output, so a decoder fault cannot be
    // hidden by a matching encoder fault.
    auto back = wire::decode_message(row.bytes);
    ASSERT_TRUE(back) << row.what << ": " << back.error().text;
    EXPECT_EQ(*back, row.msg) << row.what;
  }
}

// One row per variant (and per optional value present and absent), with the body size the
// protocol table gives for it.
struct SizeRow {
  const char* what;
  Message msg;
  std::size_t size;
};

// The strings have known lengths (5, 7 and the commented 10), so each size reads as a fixed part
// plus those lengths. For example, "Hello" with s5 is 16 + 5 = 21.
std::vector<SizeRow> size_rows() {
  const std::string s5 = "fives";
  const std::string s7 = "seven!!";
  const std::string utf = "h\xC3\xA9llo \xE2\x82\xAC";  // 10 bytes
  // One 300-byte payload shared by Video, FileChunk and Audio, so each of those sizes is its fixed
  // part plus 300.
  const Bytes data(300, 0x5A);
  const DirEntry file{"a.txt", "C:\\a.txt", false, 123};
  const DirEntry dir{"docs", "C:\\docs", true, 0};
  const MonitorInfo primary{0, "\\\\.\\DISPLAY1", 1920, 1080, true};
  const MonitorInfo second{1, "two", 1280, 720, false};
  const GuideStep no_area{1, 3, s5, "", std::nullopt};
  const GuideStep area{2, 3, s5, s7, std::array<std::uint16_t, 4>{10, 20, 990, 1000}};
  // Variants with an optional field get a row for the value present and another for it absent. The
  // two sizes differ by more than the string, as with FileStart's 24 + 5 + 1 against 24 + 5 + 9 +
  // 7.
  return {
      {"Hello", {M::Hello{17, s5}}, 16 + 5},
      {"HelloReply", {M::HelloReply{false, s7}}, 13 + 7},
      {"Video", {M::Video{1920, 1080, true, data}}, 21 + 300},
      {"KeyframeRequest", {M::KeyframeRequest{}}, 4},
      {"Disconnect", {M::Disconnect{utf}}, 12 + 10},
      {"MouseMove", {M::MouseMove{0.25f, 0.75f}}, 12},
      {"MouseButton", {M::MouseButton{Button::Right, true}}, 9},
      {"Scroll", {M::Scroll{-3}}, 8},
      {"Key", {M::Key{"Enter", true}}, 13 + 5},
      {"Clipboard", {M::Clipboard{utf}}, 12 + 10},
      {"ListDir", {M::ListDir{""}}, 12},
      {"DirListing empty", {M::DirListing{"", std::nullopt, {}, std::nullopt}}, 4 + 8 + 1 + 8 + 1},
      {"DirListing full",
       {M::DirListing{"C:\\", std::string("C:"), {file, dir}, std::string(s5)}},
       4 + (8 + 3) + (9 + 2) + 8 + (25 + 5 + 8) + (25 + 4 + 7) + (9 + 5)},
      {"FileStart", {M::FileStart{7, s5, 1u << 20, std::nullopt}}, 24 + 5 + 1},
      {"FileStart dest", {M::FileStart{7, s5, 1u << 20, s7}}, 24 + 5 + 9 + 7},
      {"FileChunk", {M::FileChunk{7, data}}, 16 + 300},
      {"FileEnd", {M::FileEnd{7}}, 8},
      {"FileResult", {M::FileResult{7, true, utf}}, 17 + 10},
      {"FileRequest", {M::FileRequest{7, s7}}, 16 + 7},
      {"RemoteNotice cleared", {M::RemoteNotice{std::nullopt}}, 5},
      {"RemoteNotice", {M::RemoteNotice{s7}}, 13 + 7},
      {"ControlState none", {M::ControlState{false, std::nullopt, 2}}, 10},
      {"ControlState", {M::ControlState{true, s5, 2}}, 18 + 5},
      {"ControlRequest", {M::ControlRequest{}}, 4},
      {"ControlRelease", {M::ControlRelease{}}, 4},
      {"ControlRequested", {M::ControlRequested{3, s7}}, 16 + 7},
      {"ControlAnswer", {M::ControlAnswer{3, true}}, 9},
      {"ControlDeclined", {M::ControlDeclined{s5}}, 12 + 5},
      {"ControlWithdraw", {M::ControlWithdraw{}}, 4},
      {"ControlWithdrawn", {M::ControlWithdrawn{3}}, 8},
      {"Audio", {M::Audio{0, data}}, 16 + 300},
      {"Chat", {M::Chat{s5, utf}}, 20 + 5 + 10},
      {"AiStatus", {M::AiStatus{true, s7, {s5, "", utf}}}, 21 + 7 + (8 + 5) + 8 + (8 + 10)},
      {"AiAnswer", {M::AiAnswer{false, s5}}, 13 + 5},
      {"Guide hidden", {M::Guide{std::nullopt}}, 5},
      {"Guide no area", {M::Guide{no_area}}, 24 + 5},
      {"Guide area", {M::Guide{area}}, 24 + 5 + 7 + 8},
      {"GuideHidden", {M::GuideHidden{}}, 4},
      {"Monitors", {M::Monitors{{primary, second}, 1}}, 13 + (18 + 12) + (18 + 3)},
      {"SelectMonitor", {M::SelectMonitor{1}}, 5},
      {"HostInfo", {M::HostInfo{true, "windows"}}, 13 + 7},
      {"CtrlAltDel", {M::CtrlAltDel{}}, 4},
      {"SetPrivacy", {M::SetPrivacy{true, false}}, 6},
      {"PrivacyState", {M::PrivacyState{true, true, std::nullopt}}, 7},
      {"PrivacyState error", {M::PrivacyState{false, false, s7}}, 15 + 7},
      {"Recording", {M::Recording{false}}, 5},
  };
}

TEST(MessageSizes, EveryVariantHasItsBodySizeAndRoundTrips) {
  std::set<std::size_t> seen;
  for (const auto& row : size_rows()) {
    // A set, so the rows for optional values present and absent count as one variant.
    seen.insert(row.msg.value.index());
    // encoded_size is computed without encoding, yet it must match both the table and the body
    // actually produced.
    EXPECT_EQ(wire::encoded_size(row.msg), row.size) << row.what;
    auto body = wire::encode_message(row.msg);
    ASSERT_TRUE(body) << row.what;
    EXPECT_EQ(body->size(), row.size) << row.what;
    // Capacity equal to size means the encoder allocates the exact body size up front and never
    // grows or over-reserves the buffer.
    EXPECT_EQ(body->capacity(), row.size) << row.what;
    // The first body byte is the variant's index in Message::Value, so reordering the variant
    // alternatives changes every encoded body.
    EXPECT_EQ((*body)[0], row.msg.value.index()) << row.what;
    auto back = wire::decode_message(*body);
    ASSERT_TRUE(back) << row.what << ": " << back.error().text;
    EXPECT_EQ(*back, row.msg) << row.what;
    // Every prefix of a body is an incomplete message.
    for (std::size_t cut = 0; cut < body->size(); cut += 1 + cut / 8) {
      // The step 1 + cut / 8 tries each cut from 0 to 8, then widens to 10, 12, 14, 16, 19 and so
      // on. A 321-byte Video body is therefore probed at a few dozen points rather than at every
      // byte.
      auto part = wire::decode_message(std::span(body->data(), cut));
      ASSERT_FALSE(part) << row.what << " cut at " << cut;
      // A cut at 0 (an empty span) must give this same error, not a different one for a missing
      // tag.
      EXPECT_EQ(part.error().text, "io error: unexpected end of file") << row.what << " cut at " << cut;
    }
  }
  // Adding an alternative to Message::Value without a row in size_rows fails here.
  EXPECT_EQ(seen.size(), std::variant_size_v<Message::Value>);
}

}  // namespace
