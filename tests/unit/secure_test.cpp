/*
 * Checks the encrypted channel. handshake runs a spake2 key exchange over a stream, with the host
 * as side B and the viewer as side A, and returns a SendHalf and a RecvHalf. send encodes a
 * Message and seals it with ChaCha20-Poly1305 under a nonce built from that half's counter; recv
 * opens, checks order and decodes. Tests run over every transport from transports::all and over
 * in-memory pipes, and call libsodium directly to forge or open frames apart from secure.
 */
#include "secure/secure.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "secure/labels.h"
#include "loopback_pair.h"
#include "memory_pipe.h"
#include "test_data.h"
#include "transports.h"
#include "wire/wire.h"

namespace {

using namespace std::chrono_literals;
using transports::StreamPair;
using transports::Transport;
using Halves = std::pair<secure::SendHalf, secure::RecvHalf>;

// Both sides derive the host identity from this id; its nine characters plus the prefix make the
// 23 bytes checked at the end.
constexpr std::string_view DEVICE_ID = "123456789";
// The text recv gives for every frame that fails authentication, whether from a wrong secret,
// wrong order, damage or the wrong key.
constexpr std::string_view DECRYPTION_FAILED = "decryption failed (wrong access code?)";

// The encoded form of hello("Ann") is 19 bytes, which the nonce test relies on.
Message hello(std::string name) { return Message{Message::Hello{17, std::move(name)}}; }

using test_data::key_of;

// Reads one length-prefixed frame without decrypting it. On error it records a test failure and
// returns an empty vector so the caller can go on.
std::vector<std::uint8_t> read_raw_frame(Stream& s) {
  auto body = wire::read_frame(s);
  EXPECT_TRUE(body) << body.error().text;
  return body ? *body : std::vector<std::uint8_t>{};
}

// Produces the same layout as send: ciphertext as long as the plaintext, then the tag, with no
// associated data and nonce_for(counter). Tests use it to forge frames with any key and counter.
std::vector<std::uint8_t> seal(const spake2::Key& key, std::uint64_t counter,
                               std::span<const std::uint8_t> plain) {
  // For an empty plaintext this is the tag alone, TAG_LEN bytes.
  std::vector<std::uint8_t> out(plain.size() + secure::TAG_LEN);
  auto nonce = secure::nonce_for(counter);
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, plain.data(), plain.size(), nullptr, 0,
                                            nullptr, nonce.data(), key.data());
  return out;
}

std::optional<std::vector<std::uint8_t>> open_with(const spake2::Key& key,
                                                   std::span<const std::uint8_t> nonce,
                                                   std::span<const std::uint8_t> frame) {
  // Assumes the frame holds at least a tag; callers pass only frames that send or seal wrote.
  std::vector<std::uint8_t> plain(frame.size() - secure::TAG_LEN);
  // A nonzero result means authentication failed, and the caller gets nullopt instead of partial
  // plaintext.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, frame.data(), frame.size(),
                                                nullptr, 0, nonce.data(), key.data()) != 0)
    return std::nullopt;
  return plain;
}

// Host (side B) and viewer (side A) started together, each on its own thread, over one connection.
struct BothSides {
  Result<Halves> host;
  Result<Halves> viewer;
};

// Each handshake blocks until it reads the other side's message, so the two need their own
// threads. The shared future releases both at the same moment.
BothSides handshake_both(StreamPair& pair, std::string_view host_secret, std::string_view viewer_secret) {
  std::promise<void> go;
  auto start = go.get_future().share();
  auto host = std::async(std::launch::async, [&, start] {
    start.wait();
    return secure::handshake(*pair.second, true, host_secret, DEVICE_ID);
  });
  auto viewer = std::async(std::launch::async, [&, start] {
    start.wait();
    return secure::handshake(*pair.first, false, viewer_secret, DEVICE_ID);
  });
  go.set_value();
  // Shutting down the viewer's handle ends any read still blocked on either end, so get() below
  // returns instead of hanging.
  if (host.wait_for(20s) != std::future_status::ready || viewer.wait_for(20s) != std::future_status::ready) {
    // A deadlock: end it so the test fails instead of hanging.
    pair.first->shutdown_both();
    ADD_FAILURE() << "the handshakes did not finish";
  }
  return BothSides{host.get(), viewer.get()};
}

// Names the row in test output instead of dumping its bytes.
class SecureChannel : public testing::TestWithParam<Transport> {};

// Frames arrive in sending order, and each half counts only its own frames: the host's receive
// half and the viewer's send half both end at 2.
TEST_P(SecureChannel, SameSecretCarriesMessagesBothWays) {
  auto pair = GetParam().make();
  auto sides = handshake_both(pair, "123456", "123456");
  ASSERT_TRUE(sides.host) << sides.host.error().text;
  ASSERT_TRUE(sides.viewer) << sides.viewer.error().text;
  auto& [host_send, host_recv] = *sides.host;
  auto& [viewer_send, viewer_recv] = *sides.viewer;

  ASSERT_TRUE(secure::send(viewer_send, hello("Ann")));
  ASSERT_TRUE(secure::send(viewer_send, Message{Message::Chat{"Ann", "hi"}}));
  auto first = secure::recv(host_recv);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(std::get<Message::Hello>(first->value).name, "Ann");
  auto second = secure::recv(host_recv);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(std::get<Message::Chat>(second->value).text, "hi");

  ASSERT_TRUE(secure::send(host_send, Message{Message::HelloReply{true, ""}}));
  auto reply = secure::recv(viewer_recv);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_TRUE(std::get<Message::HelloReply>(reply->value).ok);
  EXPECT_EQ(host_recv.counter(), 2u);
  EXPECT_EQ(viewer_send.counter(), 2u);
}

// Each side derives a key on its own, so different secrets still let the exchange finish. The
// mismatch first shows when the host cannot open a frame, and its counter stays 0.
TEST_P(SecureChannel, WrongSecretShowsOnTheHostsFirstReceive) {
  auto pair = GetParam().make();
  auto sides = handshake_both(pair, "123456", "654321");
  ASSERT_TRUE(sides.host) << "a wrong secret must not fail the exchange itself";
  ASSERT_TRUE(sides.viewer);
  ASSERT_TRUE(secure::send(sides.viewer->first, hello("Ann")));
  auto got = secure::recv(sides.host->second);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::PermissionDenied);
  EXPECT_EQ(got.error().text, DECRYPTION_FAILED);
  EXPECT_EQ(sides.host->second.counter(), 0u);
}

// Dropping the caller's handle must not break the halves; the stream ends only once every half
// holding a handle is destroyed.
TEST_P(SecureChannel, HalvesOwnTheirHandlesAndTheHandshakeKeepsNone) {
  auto pair = GetParam().make();
  auto sides = handshake_both(pair, "123456", "123456");
  ASSERT_TRUE(sides.host && sides.viewer);
  // The caller's own handle can go: the halves hold handles of their own.
  pair.second.reset();
  ASSERT_TRUE(secure::send(sides.host->first, Message{Message::KeyframeRequest{}}));
  ASSERT_TRUE(secure::recv(sides.viewer->second));
  // Once both halves are gone no handle is left, so the viewer sees the end of the stream.
  sides.host = io_error(ErrorKind::Other, "dropped");
  auto end = secure::recv(sides.viewer->second);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, ErrorKind::UnexpectedEof) << end.error().text;
}

// The peer reads exactly 37 bytes and closes. The host sends its exchange frame first: a four-byte
// little-endian length 0x21 = 33, then a body whose first byte 0x42 marks side B. It then fails
// with UnexpectedEof waiting for the reply.
TEST_P(SecureChannel, PeerThatSendsNothingAndClosesGivesUnexpectedEof) {
  auto pair = GetParam().make();
  auto peer = std::async(std::launch::async, [&] {
    std::array<std::uint8_t, 37> sent{};
    auto got = stream::read_exact(*pair.first, sent);
    pair.first.reset();
    return got ? std::optional(sent) : std::nullopt;
  });
  auto result = secure::handshake(*pair.second, true, "123456", DEVICE_ID);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::UnexpectedEof) << result.error().text;
  auto sent = peer.get();
  ASSERT_TRUE(sent) << "the host's 37 bytes did not go out first";
  EXPECT_EQ((std::array<std::uint8_t, 5>{(*sent)[0], (*sent)[1], (*sent)[2], (*sent)[3], (*sent)[4]}),
            (std::array<std::uint8_t, 5>{0x21, 0, 0, 0, 0x42}));
}

INSTANTIATE_TEST_SUITE_P(Transports, SecureChannel, testing::ValuesIn(transports::all()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecureHandshake, RefusesABadExchangeFrame) {
  // Started with an empty secret only to get a well-formed 33-byte message to alter.
  auto viewer =
      spake2::Exchange::start(spake2::Side::A, {}, labels::VIEWER_IDENTITY, secure::host_identity(DEVICE_ID));
  ASSERT_TRUE(viewer);
  const auto good = viewer->message();
  std::vector<std::uint8_t> own_side(good.begin(), good.end());
  // 0x42 is the host's own side byte, so a host receiving it refuses the frame.
  own_side[0] = 0x42;
  // Side byte 0x41 followed by 32 bytes of 0xff, which the exchange rejects as not a point.
  std::vector<std::uint8_t> not_a_point(33, 0xff);
  not_a_point[0] = 0x41;
  std::vector<std::uint8_t> longer(good.begin(), good.end());
  longer.push_back(0);
  struct Row {
    const char* name;
    std::vector<std::uint8_t> body;  // sent as one frame
  };
  const Row rows[] = {
      {"32 bytes", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"34 bytes", longer},
      {"the receiver's own side byte", own_side},
      {"not a curve point", not_a_point},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [peer, host] = memory_pipe::make_pair();
    ASSERT_TRUE(wire::write_frame(*peer, row.body));
    // Every malformed body, whatever its length or content, gives the same InvalidData "key
    // exchange failed".
    auto result = secure::handshake(*host, true, "123456", DEVICE_ID);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(result.error().text, "key exchange failed");
  }
  // A length over the frame limit is refused by the frame reader, before any body byte.
  auto [peer, host] = memory_pipe::make_pair();
  // Read little-endian, these bytes give 0x02000001 = 33554433, a length the frame reader refuses
  // before any body arrives.
  ASSERT_TRUE(stream::write_all(*peer, std::array<std::uint8_t, 4>{0x01, 0x00, 0x00, 0x02}));
  auto result = secure::handshake(*host, true, "123456", DEVICE_ID);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "frame too large");
}

// The nonce is four zero bytes followed by the 64-bit counter big-endian. The first frame uses
// counter 0 and the second counter 1, so the second frame opens only under nonce one.
TEST(SecureFrames, NonceIsTheCounterBigEndianAfterFourZeroBytes) {
  const auto key = key_of(0x11);
  auto [writer, reader] = memory_pipe::make_pair();
  secure::SendHalf half(std::move(writer), key);
  ASSERT_TRUE(secure::send(half, hello("Ann")));
  ASSERT_TRUE(secure::send(half, hello("Bob")));
  const auto first = read_raw_frame(*reader);
  const auto second = read_raw_frame(*reader);
  const std::array<std::uint8_t, 12> zero{};
  const std::array<std::uint8_t, 12> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Body = ciphertext (as long as the 19-byte encoded hello) + 16-byte tag.
  ASSERT_EQ(first.size(), 19u + 16u);
  auto plain = open_with(key, zero, first);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, *wire::encode_message(hello("Ann")));
  EXPECT_TRUE(open_with(key, one, second));
  EXPECT_FALSE(open_with(key, zero, second));
  EXPECT_EQ(secure::nonce_for(0x0102030405060708),
            (std::array<std::uint8_t, 12>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// Sealing nothing gives a 16-byte, tag-only frame that authenticates, so the counter reaches 1.
// Decoding the empty plaintext then fails with InvalidData.
TEST(SecureFrames, EmptyPlaintextDecryptsThenFailsToDecode) {
  const auto key = key_of(0x22);
  auto [writer, reader] = memory_pipe::make_pair();
  ASSERT_TRUE(wire::write_frame(*writer, seal(key, 0, {})));
  secure::RecvHalf half(std::move(reader), key);
  auto got = secure::recv(half);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(got.error().text, "io error: unexpected end of file");
  EXPECT_EQ(half.counter(), 1u) << "the frame itself was authentic";
}

// Frames that were reordered, repeated, damaged or cut are refused at the first bad one, and the
// counter stays where it was.
TEST(SecureFrames, RefusesFramesOutOfOrderOrDamaged) {
  // Valid frames f0 and f1 come from a real sender; each row feeds some of them, or altered
  // copies, to a fresh receiver.
  const auto key = key_of(0x33);
  auto [writer, reader] = memory_pipe::make_pair();
  secure::SendHalf sender(std::move(writer), key);
  ASSERT_TRUE(secure::send(sender, hello("first")));
  ASSERT_TRUE(secure::send(sender, hello("second")));
  const auto f0 = read_raw_frame(*reader);
  const auto f1 = read_raw_frame(*reader);
  auto flipped = f0;
  // A single bit in the ciphertext is enough to fail the tag check.
  flipped[3] ^= 0x01;
  struct Row {
    const char* name;
    std::vector<std::vector<std::uint8_t>> frames;
    // How many frames should open before the failure; the receiver's counter must stay at that
    // number.
    std::size_t good_before_failure;
  };
  const Row rows[] = {
      {"swapped", {f1, f0}, 0},
      {"repeated", {f0, f0}, 1},
      {"dropped", {f1}, 0},
      {"one bit flipped", {flipped}, 0},
      {"shorter than a tag", {std::vector<std::uint8_t>(f0.begin(), f0.begin() + 15)}, 0},
      {"key of the other direction", {seal(key_of(0x44), 0, *wire::encode_message(hello("x")))}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [in, out] = memory_pipe::make_pair();
    for (const auto& f : row.frames) ASSERT_TRUE(wire::write_frame(*in, f));
    secure::RecvHalf half(std::move(out), key);
    // In the repeated row, f0 opens once and moves the counter to 1, so the second copy fails
    // under nonce one.
    for (std::size_t i = 0; i < row.good_before_failure; ++i) ASSERT_TRUE(secure::recv(half));
    auto got = secure::recv(half);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::PermissionDenied);
    EXPECT_EQ(got.error().text, DECRYPTION_FAILED);
    EXPECT_EQ(half.counter(), row.good_before_failure);
  }
}

// A fresh receive half meets the same oversized length as the handshake and reports InvalidData
// "frame too large".
TEST(SecureFrames, OversizedFrameIsRefusedUnchanged) {
  auto [writer, reader] = memory_pipe::make_pair();
  const std::array<std::uint8_t, 4> prefix{0x01, 0x00, 0x00, 0x02};
  ASSERT_TRUE(stream::write_all(*writer, prefix));
  secure::RecvHalf half(std::move(reader), key_of(0x55));
  auto got = secure::recv(half);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::InvalidData);
  EXPECT_EQ(got.error().text, "frame too large");
}

// The id is appended to the prefix unchanged, so the prefix is 23 - 9 = 14 bytes.
TEST(SecureIdentity, HostIdentityIsThePrefixThenTheDeviceId) {
  EXPECT_EQ(secure::host_identity("123456789"), std::string(labels::HOST_IDENTITY_PREFIX) + "123456789");
  EXPECT_EQ(secure::host_identity("123456789").size(), 23u);
}

}  // namespace
