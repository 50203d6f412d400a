#pragma once
// The unattended-access password hash, which host and viewer must compute identically since its
// result is the secret of a password login, and the six-digit code test.
#include <string>
#include <string_view>

namespace password {

inline constexpr int HASH_ROUNDS = 100'000;

// 64 lowercase hexadecimal characters: SHA-256 of prefix + device ID + ":" + password, then
// HASH_ROUNDS times SHA-256 of the previous digest + password. The password is used as given.
std::string hash(std::string_view device_id, std::string_view password);

// True for exactly six ASCII digits once white space is trimmed from both ends.
bool is_six_digit_code(std::string_view text);

}  // namespace password
