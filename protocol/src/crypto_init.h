#pragma once
// libsodium must be initialised once per process before its random generator or primitives are used.

namespace crypto_init {
// Initialises libsodium on first call; later calls return at once. A failure is a broken invariant.
void ensure();
}  // namespace crypto_init
