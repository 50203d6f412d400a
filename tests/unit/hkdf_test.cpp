/*
 * Checks the HKDF wrappers. Extract and then expand must reproduce each vector's hex output, and
 * derive in one call must give the same bytes as the two steps. Expand must accept exactly
 * MAX_OUTPUT bytes, refuse one byte more, and zero the whole buffer when it refuses.
 */
#include "secure/hkdf.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "text/textutil.h"

namespace {

// Builds the inclusive byte run from..to, so counting(0x00, 0x0c) gives 13 bytes, 0 through 12;
// every bound used here fits in a byte.
std::vector<std::uint8_t> counting(int from, int to) {
  std::vector<std::uint8_t> out;
  for (int b = from; b <= to; ++b) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

using textutil::to_hex;

// One known case: inputs as raw bytes, expected results as lowercase hex, which are compared
// directly with to_hex of the computed bytes.
struct Vector {
  const char* name;
  std::vector<std::uint8_t> ikm, salt, info;
  const char* prk;
  const char* okm;
};

// RFC 5869, appendix A, test cases 1 to 3 (SHA-256).
TEST(Hkdf, MatchesTheRfcTestVectors) {
  const Vector vectors[] = {
      {"basic", std::vector<std::uint8_t>(22, 0x0b), counting(0x00, 0x0c), counting(0xf0, 0xf9),
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long inputs", counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff),
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
       "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"empty salt and info",
       std::vector<std::uint8_t>(22, 0x0b),
       {},
       {},
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    auto prk = hkdf::extract(v.salt, v.ikm);
    EXPECT_EQ(to_hex(prk), v.prk);
    // The output buffer is sized from the expected hex, two characters per byte, so a 2n-character
    // string asks expand for n bytes.
    std::vector<std::uint8_t> okm(std::string_view(v.okm).size() / 2);
    ASSERT_TRUE(hkdf::expand(prk, v.info, okm));
    EXPECT_EQ(to_hex(okm), v.okm);
    std::vector<std::uint8_t> direct(okm.size());
    ASSERT_TRUE(hkdf::derive(v.salt, v.ikm, v.info, direct));
    // Derive must equal extract followed by expand, byte for byte.
    EXPECT_EQ(direct, okm);
  }
}

TEST(Hkdf, RefusesMoreThan255Blocks) {
  std::array<std::uint8_t, hkdf::HASH_LEN> prk{};
  std::vector<std::uint8_t> most(hkdf::MAX_OUTPUT);
  // Exactly MAX_OUTPUT bytes is the largest request that must still succeed.
  EXPECT_TRUE(hkdf::expand(prk, {}, most));
  // Filled with 0xaa so the check below can tell that expand overwrote the buffer when it refused.
  std::vector<std::uint8_t> too_much(hkdf::MAX_OUTPUT + 1, 0xaa);
  EXPECT_FALSE(hkdf::expand(prk, {}, too_much));
  EXPECT_EQ(too_much, std::vector<std::uint8_t>(too_much.size(), 0))
      << "a refused output must not keep old bytes";
}

}  // namespace
