/*
 * Runs libsodium's one-time start-up behind a once flag and stops the program if it fails.
 */
#include "platform/crypto_init.h"

#include <sodium.h>

#include <mutex>

#include "platform/threads.h"

namespace crypto_init {

void ensure() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) fatal("libsodium could not be initialised");
  });
}

}  // namespace crypto_init
