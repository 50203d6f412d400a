#include "crypto_init.h"

#include <sodium.h>

#include <mutex>

#include "error.h"

namespace crypto_init {

void ensure() {
  static std::once_flag once;
  std::call_once(once, [] {
    // 1 means "already initialised", which is fine too.
    if (sodium_init() < 0) fatal("libsodium could not be initialised");
  });
}

}  // namespace crypto_init
