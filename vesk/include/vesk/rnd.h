// KISS pseudo-random generator (the 1999 form with its 256-word table),
// seeded from six 32-bit words. Deterministic for a seed; a plain value.
#pragma once

#include <cstdint>

namespace vesk {

class Rnd {
 public:
  Rnd(uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4, uint32_t i5, uint32_t i6);
  // Seeding from one word s uses the words s, 2s, ..., 6s (modulo 2^32).
  explicit Rnd(uint32_t s) : Rnd(s, 2 * s, 3 * s, 4 * s, 5 * s, 6 * s) {}

  // Advances one step and returns the next output.
  uint32_t Kiss() {
    z = 36969u * (z & 0xFFFFu) + (z >> 16);
    w = 18000u * (w & 0xFFFFu) + (w >> 16);
    jcong = 69069u * jcong + 1234567u;
    jsr ^= jsr << 17;
    jsr ^= jsr >> 13;
    jsr ^= jsr << 5;
    return (((z << 16) + w) ^ jcong) + jsr;
  }
  // One step scaled into [0, 1).
  double Uni() { return Kiss() * 2.328306e-10; }

  // The shared generator, created on first use from six zero words.
  static Rnd& global();

  uint32_t table(unsigned k) const { return t[k & 255u]; }

 private:
  uint32_t z, w, jsr, jcong;
  uint32_t t[256];
  // The rest of the published state: set by seeding, never read here.
  [[maybe_unused]] uint32_t x, y, a, b;
  [[maybe_unused]] uint8_t c;
};

// A draw from the shared generator reduced into [lo, hi]; needs lo <= hi and
// a range narrower than the whole 64 bits.
uint64_t rnd2(uint64_t lo, uint64_t hi);

}  // namespace vesk
