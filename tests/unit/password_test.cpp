/*
 * Checks password::hash and is_six_digit_code. hash turns a device id and a password into a
 * 64-character lowercase hex digest. is_six_digit_code accepts six ASCII digits once the
 * surrounding whitespace-like bytes shown in the true rows are trimmed.
 */
#include "secure/password.h"

#include <gtest/gtest.h>

namespace {

// Expected values come from an independent SHA-256 implementation.
TEST(PasswordHash, KnownResults) {
  // Rows one and two differ only in id, so the id must feed the digest, and the same password
  // gives different hashes on different devices.
  struct Row {
    const char* id;
    const char* password;
    const char* expected;
  } rows[] = {
      {"123456789", "correct horse", "d34d711a5ec2d528264288ca13e965fea6b6527d476e3fb75ef66530fd22abde"},
      {"987654321", "correct horse", "1cc0fdc6f3b46f4a7d0586b8299c9f090047e982f90fa2d062d0508f8cc27083"},
      {"123456789", "", "dd98ebbc812253ddf83377d05b5eeb489db700707cb45907c234befd94783504"},
      {"123456789", "p\xC3\xA4ssw\xC3\xB6rd",
       "fbad50cfba4405dee60172802b32583b3248ed57b400080ff281d1dcbc7a537a"},
  };
  // The id goes into any failure message so the failing row can be told apart.
  for (const auto& row : rows) EXPECT_EQ(password::hash(row.id, row.password), row.expected) << row.id;
}

// A trailing space changes the digest, so hash takes the password bytes exactly as given.
TEST(PasswordHash, PasswordIsNotTrimmed) {
  EXPECT_NE(password::hash("123456789", "correct horse "), password::hash("123456789", "correct horse"));
}

// Only the ends are trimmed: a space inside the code, five or seven digits, a letter, the empty
// string and non-ASCII digit forms are all refused.
TEST(SixDigitCode, AsciiDigitsOnly) {
  struct Row {
    const char* text;
    bool expected;
  } rows[] = {
      {"123456", true},
      {"  123456 \t", true},
      {"\xE3\x80\x80"
       "123456\n",
       true},
      {"12345", false},
      {"1234567", false},
      {"12345a", false},
      {"123 456", false},
      {"", false},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96", false},  // full-width
  };
  for (const auto& row : rows) EXPECT_EQ(password::is_six_digit_code(row.text), row.expected) << row.text;
}

}  // namespace
