#pragma once
// libsodium must be initialised once before its first use; every user calls ensure() first.

namespace crypto_init {
// Initialises libsodium exactly once, from whichever thread comes first. A library that cannot start
// is a broken invariant (fatal).
void ensure();
}  // namespace crypto_init
