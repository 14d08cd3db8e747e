/*
 * Seeds a generator from six words, fills its table with its own Kiss output, and draws from
 * inclusive ranges through one shared instance.
 */
#include "vesk/rnd.h"

namespace vesk {

Rnd::Rnd(uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6)
    : z(i1), w(i2), jsr(i3), jcong(i4), t{}, x(0), y(0), a(i5), b(i6), c(0) {
  for (uint32_t& word : t) word = Kiss();
}

Rnd& Rnd::global() {
  static Rnd global_rng(0, 0, 0, 0, 0, 0);
  return global_rng;
}

uint64_t rnd2(uint64_t lo, uint64_t hi) {
  const uint64_t n = hi - lo + 1;
  // The full 64-bit range wraps n to 0, which cannot be a divisor.
  if (n == 0) return lo + Rnd::global().Kiss();
  return lo + uint64_t(Rnd::global().Kiss()) % n;
}

}  // namespace vesk
