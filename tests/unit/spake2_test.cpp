/*
 * Tests the SPAKE2 exchange. start_with takes a fixed 64-byte random input, so its messages and
 * session secret can be compared with known hex; start takes no random bytes. Each side makes a
 * message, passes the peer's message to finish and gets a session secret, and derive_keys turns
 * that secret into one key per direction. The tests check a known answer, check that a mismatched
 * code or host identity gives unequal secrets without finish failing, and check that malformed
 * peer messages are refused with one InvalidData error.
 */
#include "secure/spake2.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "secure/labels.h"
#include "secure/secure.h"
#include "test_data.h"
#include "text/textutil.h"

namespace {

using textutil::to_hex;

using test_data::bytes_of;

// Fills 64 bytes with first, first+1, and so on; counting_from(0x40) gives 40..7f.
std::array<std::uint8_t, 64> counting_from(int first) {
  std::array<std::uint8_t, 64> out{};
  for (int i = 0; i < 64; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first + i);
  return out;
}

// Computed with an independent textbook implementation of edwards25519 arithmetic, HKDF and SHA-256
// from the published steps (random bytes 00..3f for side A, 40..7f for side B, code "123456",
// device ID 123456789). A viewer that follows the same steps arrives at the same bytes.
TEST(Spake2, MatchesTheKnownAnswer) {
  // Both sides bind the same viewer label and host identity; only the side and the random bytes
  // differ.
  const auto id_b = secure::host_identity("123456789");
  auto a = spake2::Exchange::start_with(spake2::Side::A, counting_from(0x00), bytes_of("123456"),
                                        labels::VIEWER_IDENTITY, id_b);
  auto b = spake2::Exchange::start_with(spake2::Side::B, counting_from(0x40), bytes_of("123456"),
                                        labels::VIEWER_IDENTITY, id_b);
  ASSERT_TRUE(a && b);
  // Each message is one side byte followed by 32 bytes, and the side byte differs between A and B
  // as shown in the hex.
  EXPECT_EQ(to_hex(a->message()),
            "41"
            "2d6f6e40d9a2154cfb7916b6bc25d8fdf5b58caa2688a0fc1bf31b53b30ca6cd");
  EXPECT_EQ(to_hex(b->message()),
            "42"
            "69bd9d78099fd0b056227b46f57f9ba0065243e0558a9f3c7eb5510bb6a6b6c7");
  // Each side finishes with the other's message, and both must reach the same secret.
  auto session_a = a->finish(b->message());
  auto session_b = b->finish(a->message());
  ASSERT_TRUE(session_a && session_b);
  EXPECT_EQ(to_hex(session_a->span()), "6411731056d034e773335f3154348d76bcefce2b2b24ecb23a3d43e77af68784");
  EXPECT_EQ(to_hex(session_b->span()), to_hex(session_a->span()));
  // The two directional keys come from the one session secret and must differ from each other.
  auto keys = secure::derive_keys(*session_a);
  ASSERT_TRUE(keys);
  EXPECT_EQ(to_hex(keys->viewer_to_host.span()),
            "58873f7756efeb55c9a265407916a27e7c6ef3639a054aa219cbcd10299d4e85");
  EXPECT_EQ(to_hex(keys->host_to_viewer.span()),
            "4bbc6fb7d71dfaf1555a825b3655e2603ecce98cf94ff74d2b1072dee59a0b8a");
}

TEST(Spake2, DifferentSecretsOrIdentitiesGiveDifferentSessionSecrets) {
  struct Row {
    const char* name;
    const char* secret_b;
    const char* device_b;
  };
  // One row changes only B's code and the other only B's device ID.
  const Row rows[] = {{"other code", "654321", "123456789"}, {"other host", "123456", "987654321"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto a = spake2::Exchange::start(spake2::Side::A, bytes_of("123456"), labels::VIEWER_IDENTITY,
                                     secure::host_identity("123456789"));
    auto b = spake2::Exchange::start(spake2::Side::B, bytes_of(row.secret_b), labels::VIEWER_IDENTITY,
                                     secure::host_identity(row.device_b));
    ASSERT_TRUE(a && b);
    auto session_a = a->finish(b->message());
    auto session_b = b->finish(a->message());
    // A mismatch only shows as unequal secrets, because finish itself succeeds on both sides.
    ASSERT_TRUE(session_a && session_b) << "a wrong secret is not detected by the exchange itself";
    EXPECT_NE(to_hex(session_a->span()), to_hex(session_b->span()));
  }
}

TEST(Spake2, RefusesABadPeerMessage) {
  auto b = spake2::Exchange::start(spake2::Side::B, bytes_of("123456"), labels::VIEWER_IDENTITY,
                                   secure::host_identity("123456789"));
  auto a = spake2::Exchange::start(spake2::Side::A, bytes_of("123456"), labels::VIEWER_IDENTITY,
                                   secure::host_identity("123456789"));
  ASSERT_TRUE(a && b);
  const auto good = a->message();
  // Copies the good message and applies one change, so each row breaks exactly one property of a
  // valid message.
  auto with = [&](auto change) {
    std::vector<std::uint8_t> m(good.begin(), good.end());
    change(m);
    return m;
  };
  struct Row {
    const char* name;
    std::vector<std::uint8_t> message;
  };
  // The good message is 33 bytes, so one byte fewer and one more test both sides of the length
  // check.
  const Row rows[] = {
      {"32 bytes", with([](auto& m) { m.pop_back(); })},
      {"34 bytes", with([](auto& m) { m.push_back(0); })},
      {"empty", {}},
      {"the receiver's own side byte", with([](auto& m) { m[0] = 0x42; })},
      {"no side byte at all", with([](auto& m) { m[0] = 0x00; })},
      {"not a curve point", with([](auto& m) { std::fill(m.begin() + 1, m.end(), 0xff); })},
      {"the neutral element (small order)", with([](auto& m) {
         std::fill(m.begin() + 1, m.end(), 0);
         m[1] = 1;
       })},
      {"all zero (small order)", with([](auto& m) { std::fill(m.begin() + 1, m.end(), 0); })},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The same b is reused for every row: a refused finish must leave it usable, as the last check
    // with the good message shows.
    auto session = b->finish(row.message);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, ErrorKind::InvalidData);
    // Every cause gets the same text, so the error does not reveal which check failed.
    EXPECT_EQ(session.error().text, "key exchange failed");
  }
  EXPECT_TRUE(b->finish(good)) << "the unchanged message is accepted";
}

}  // namespace
