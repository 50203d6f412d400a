/*
 * Gathers what the system supplies (the environment and /etc/hostname, the clock with the
 * time-zone bias, libsodium's random generator) and hands it to the plain textutil helpers
 * pick_machine_name, time_of_day and to_hex. random_hex brings up the crypto library itself before
 * drawing bytes.
 */
#include "platform/system_text.h"

#include <sodium.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/crypto_init.h"
#include "platform/env.h"
#include "platform/tz.h"

namespace textutil {

std::string machine_name() {
  std::optional<std::string> file;
  std::ifstream in("/etc/hostname", std::ios::binary);
  // The whole file goes to pick_machine_name byte for byte, line end included; a file that cannot
  // be opened leaves the optional unset.
  if (in) file = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return pick_machine_name(env::get("COMPUTERNAME"), env::get("HOSTNAME"), file);
}

ChatLine chat_line(std::string from, std::string text, bool mine) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 counts as the epoch itself, so time_of_day never gets a negative
  // count.
  if (seconds < 0) seconds = 0;
  return ChatLine{time_of_day(seconds, tz::current_bias_minutes()), std::move(from), std::move(text), mine};
}

std::string random_hex(std::size_t n) {
  if (n == 0) return {};
  crypto_init::ensure();
  std::vector<std::uint8_t> bytes(n);
  randombytes_buf(bytes.data(), bytes.size());
  auto text = to_hex(bytes);
  // The result is often a secret; leave no copy behind.
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

}  // namespace textutil
